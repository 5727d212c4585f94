// The desktop's test of a domain (702) against the real agent's remote filter on NSD: 802 for a
// listed domain, 803 for one that is not, and 804 once the desktop removed the zone; the filter
// follows the settings the desktop changes without a restart, and while a test waits for a
// silent server the agent goes on answering the desktop.
#include "model/settings.h"
#include "tests/agent/servers/agentservers.h"
#include "tests/filter/dnsservers.h"

#include <gtest/gtest.h>

namespace {

using KestrixTest::named;

class RemoteFilterLinkTest : public KestrixTest::AgentServersTest {
protected:
    // The desktop's answer to its test of the domain.
    [[nodiscard]] std::int64_t testDomain(const std::string& domain) const {
        const std::size_t before = named(*myDesktop, "SendTextToApp").size();
        myDesktop->send("SendTextToApp\tcode\ti:702\ttext\ts:" + domain);
        if (!eventually([&] { return named(*myDesktop, "SendTextToApp").size() > before; }))
            return 0;
        const OVEvent answer = named(*myDesktop, "SendTextToApp").back();
        EXPECT_EQ(answer.getNamedParameter("text").toString(), domain);
        return answer.getNamedParameter("code").toInt64();
    }
    // The desktop writes the setting into the file itself, then names its row.
    void changeFromDesktop(const char* key, const std::string& value) const {
        const QString settings = KestrixTest::settingsFile(myHome);
        const std::string where = " WHERE SettingKey = '" + std::string(key) + "'";
        KestrixTest::execute(settings,
                             "UPDATE Settings SET SettingValue = '" + value + "'" + where);
        const auto rows = KestrixTest::pairs(settings, "SELECT id FROM Settings" + where);
        ASSERT_EQ(rows.size(), 1u);
        myDesktop->send("RecordChanged\trecordID\ti:" + rows[0] + "\tbroadcaster\ts:Settings");
    }

    KestrixTest::NsdServer nsd;
};

TEST_F(RemoteFilterLinkTest, ADomainTestAnswersFromNsdAndFollowsTheZoneTheDesktopSets) {
    ASSERT_TRUE(nsd.running()) << nsd.report();
    setSetting(SettingsKeys::RemoteFilterZone, "dbl.test");
    setSetting(SettingsKeys::RemoteFilterServer, "127.0.0.1");
    setSetting(SettingsKeys::RemoteFilterPort, std::to_string(nsd.port()));
    ASSERT_TRUE(startAgent());

    EXPECT_EQ(testDomain("spammer-domain.com"), 802) << agentLog();
    EXPECT_EQ(testDomain("good-domain.org"), 803);

    changeFromDesktop(SettingsKeys::RemoteFilterZone, "");
    ASSERT_TRUE(eventually([&] { return testDomain("spammer-domain.com") == 804; }));
    changeFromDesktop(SettingsKeys::RemoteFilterZone, "dbl.test");
    ASSERT_TRUE(eventually([&] { return testDomain("spammer-domain.com") == 802; }));
    EXPECT_EQ(agentLog().find("Error"), std::string::npos) << agentLog();
}

TEST_F(RemoteFilterLinkTest, TheAgentAnswersTheDesktopWhileADomainTestWaitsForTheServer) {
    const KestrixTest::ScriptedDnsServer silent(
        [](const std::string&) { return std::optional<std::string>(); });
    setSetting(SettingsKeys::RemoteFilterZone, "dbl.test");
    setSetting(SettingsKeys::RemoteFilterServer, "127.0.0.1");
    setSetting(SettingsKeys::RemoteFilterPort, std::to_string(silent.port()));
    ASSERT_TRUE(startAgent());
    myDesktop->send("SendTextToApp\tcode\ti:702\ttext\ts:slow.example");
    ASSERT_TRUE(eventually([&] { return silent.connections() == 1; }));
    myDesktop->send("NetworkEvent\tevent\ts:stopFetching");
    myDesktop->send("StatusRequest");
    ASSERT_TRUE(eventually([&] { return !named(*myDesktop, "StatusComplete").empty(); }));
    EXPECT_TRUE(named(*myDesktop, "SendTextToApp").empty());
    // The look-up gives up in the end: not listed.
    ASSERT_TRUE(eventually([&] { return !named(*myDesktop, "SendTextToApp").empty(); }));
    EXPECT_EQ(named(*myDesktop, "SendTextToApp").front().getNamedParameter("code").toInt64(), 803);
}

} // namespace
