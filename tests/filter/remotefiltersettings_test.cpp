/*
 * Checks how the remote filter's options are read from the settings model, and how the filter list
 * adds, removes and replaces the remote handler as those settings change. options() reads the
 * settings afresh on each call, so a test can set a key and see the result at once. The last test
 * goes through the shared filtering objects and their queue, which the fixture's TearDown shuts
 * down.
 */
#include "filter/spamvertisedhandler.h"
#include "tests/filter/pipelinefixture.h"

#include <gtest/gtest.h>

namespace {

using namespace KestrixTest;

class RemoteFilterSettingsTest : public PipelineTest {
protected:
    // Writes to the settings model that the fixture opened on a fresh file, so no key is set when
    // a test begins.
    static void set(const char* key, const OVVariant& value) {
        CoreModels::SettingsModel()->setValue(std::string(key), value);
    }
    static RemoteFilterOptions options() {
        return RemoteFilterOptions::fromSettings(*CoreModels::SettingsModel());
    }
};

TEST_F(RemoteFilterSettingsTest, UnsetKeysReadAsTheirDefaults) {
    const RemoteFilterOptions unset = options();
    EXPECT_EQ(unset.zone, "");
    EXPECT_EQ(unset.server, "");
    EXPECT_EQ(unset.port, 53);
    EXPECT_EQ(unset.listed, std::vector<std::string>{"127.0.0.1"});

    set(SettingsKeys::RemoteFilterZone, "dbl.test");
    set(SettingsKeys::RemoteFilterServer, " ::1 ");
    set(SettingsKeys::RemoteFilterPort, "15353");
    set(SettingsKeys::RemoteFilterListed, "127.0.0.2, junk ,127.0.1.3,,300.1.1.1");
    const RemoteFilterOptions chosen = options();
    EXPECT_EQ(chosen.zone, "dbl.test");
    EXPECT_EQ(chosen.server, "::1");
    EXPECT_EQ(chosen.port, 15353);
    EXPECT_EQ(chosen.listed, (std::vector<std::string>{"127.0.0.2", "127.0.1.3"}));

    for (const char* port : {"", "0", "65536", "53x", "-1"}) {
        set(SettingsKeys::RemoteFilterPort, port);
        EXPECT_EQ(options().port, 53) << port;
    }
    set(SettingsKeys::RemoteFilterPort, 5353);
    EXPECT_EQ(options().port, 5353);
    set(SettingsKeys::RemoteFilterListed, "");
    EXPECT_EQ(options().listed, std::vector<std::string>{"127.0.0.1"});
}

// The manager starts without the remote handler. With a zone set, two calls to addRemoteFilters
// still add only one handler, placed after all the existing filters, and removeRemoteFilters takes
// away both the handler and its lookup.
TEST_F(RemoteFilterSettingsTest, TheHandlerJoinsTheListOnlyWithAZone) {
    FilterManagerForThisApp manager;
    const std::size_t withoutRemote = manager.count();
    EXPECT_FALSE(manager.FilterExists("KestrixNet Remote"));
    EXPECT_EQ(manager.remoteLookup(), nullptr);

    set(SettingsKeys::RemoteFilterZone, "dbl.test");
    manager.addRemoteFilters();
    manager.addRemoteFilters();
    EXPECT_EQ(manager.count(), withoutRemote + 1);
    EXPECT_EQ(manager.filterPosition("KestrixNet Remote"), static_cast<int>(withoutRemote));
    ASSERT_NE(manager.remoteLookup(), nullptr);
    EXPECT_EQ(manager.remoteLookup()->options().zone, "dbl.test");

    manager.removeRemoteFilters();
    EXPECT_FALSE(manager.FilterExists("KestrixNet Remote"));
    EXPECT_EQ(manager.remoteLookup(), nullptr);
}

// Changing a setting leaves the running lookup alone. reloadRemoteFilters queues the change, so
// the test waits for the filtering queue to go idle before it reads the lookup again. A new port
// gives a new lookup object with that port, and an empty zone removes both the lookup and the
// handler.
TEST_F(RemoteFilterSettingsTest, AChangedServerReplacesTheHandlerOnTheFilteringThread) {
    set(SettingsKeys::RemoteFilterZone, "dbl.test");
    FilteringObjects::loadFilters();
    const std::shared_ptr<SpamvertisedLookup> before = FilteringObjects::remoteLookup();
    ASSERT_NE(before, nullptr);

    set(SettingsKeys::RemoteFilterPort, "5353");
    EXPECT_EQ(FilteringObjects::remoteLookup(), before); // nothing changes until the queue runs
    FilteringObjects::reloadRemoteFilters();
    ASSERT_TRUE(FilteringObjects::queue().wait(std::chrono::seconds(30)));
    const std::shared_ptr<SpamvertisedLookup> after = FilteringObjects::remoteLookup();
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, before);
    EXPECT_EQ(after->options().port, 5353);

    set(SettingsKeys::RemoteFilterZone, "");
    FilteringObjects::reloadRemoteFilters();
    ASSERT_TRUE(FilteringObjects::queue().wait(std::chrono::seconds(30)));
    EXPECT_EQ(FilteringObjects::remoteLookup(), nullptr);
    EXPECT_FALSE(FilteringObjects::filterer().FilterExists("KestrixNet Remote"));
}

} // namespace
