// The agent's launch in the test's process, with stand-ins for the local POP3 server and the
// account watcher: the port it listens on, what a port that cannot be had costs, and a launch
// whose data is missing.
#include "agent/agentmodule.h"
#include "model/settings.h"
#include "tests/agent/agentdata.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const std::string kReady = "Kestrix Agent v. " KESTRIX_VERSION " ready.";

class FakeLocalMail : public AgentLocalMail {
public:
    explicit FakeLocalMail(std::string failure = {}) : myFailure(std::move(failure)) {}
    [[nodiscard]] std::string listen(std::uint16_t port) override {
        ports.push_back(port);
        return myFailure;
    }
    std::vector<std::uint16_t> ports;

private:
    const std::string myFailure;
};

class AgentLaunchTest : public KestrixTest::AgentDataTest {
protected:
    // Launches with the local POP3 server given; the log of the launch.
    std::vector<KestrixTest::LogCapture::Line>
    launch(const std::shared_ptr<FakeLocalMail>& localMail) {
        KestrixTest::LogCapture log;
        AgentModule module(
            {.watcher = std::make_shared<KestrixTest::FakeWatcher>(),
             .localMail = localMail,
             .accounts = nullptr,
             .outgoing = {}},
            [] { return true; }, myClock);
        module.onAgentLaunch();
        return log.lines();
    }
    static std::vector<std::string> atLevel(const std::vector<KestrixTest::LogCapture::Line>& lines,
                                            int level) {
        std::vector<std::string> out;
        for (const auto& line : lines) {
            if (line.level == level)
                out.push_back(line.message);
        }
        return out;
    }
    static bool holds(const std::vector<std::string>& messages, const std::string& message) {
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    }
};

TEST_F(AgentLaunchTest, TheLaunchListensOnTheSetPortHoldsSettingsBackAndSaysItIsReady) {
    struct Case {
        OVVariant port;      // null: no row
        std::string failure; // why the server cannot listen; empty: it can
        std::uint16_t listensOn;
        std::vector<std::string> errors;
    };
    const std::string notAPort = "The local POP3 port \"70000\" is not a port number; using port "
                                 "5033.";
    for (const Case& test :
         {Case{{}, "", 5033, {}}, Case{2525, "", 2525, {}}, Case{"70000", "", 5033, {notAPort}},
          Case{5033,
               "The address is already in use",
               5033,
               {"The local POP3 server cannot listen on port 5033: The address is already in "
                "use"}}}) {
        SCOPED_TRACE(test.port.toString() + " " + test.failure);
        startOver();
        if (test.port.isNull())
            CoreModels::database()->execute(
                {"DELETE FROM Settings WHERE SettingKey = ?", {SettingsKeys::POPProxyPort}});
        else
            setSetting(SettingsKeys::POPProxyPort, test.port);
        CoreModels::SettingsModel()->loadAllValues();
        const auto localMail = std::make_shared<FakeLocalMail>(test.failure);

        const auto lines = launch(localMail);
        EXPECT_EQ(localMail->ports, std::vector<std::uint16_t>{test.listensOn});
        EXPECT_EQ(atLevel(lines, OVException::Error), test.errors);
        // A port that cannot be had does not stop the launch.
        EXPECT_TRUE(holds(atLevel(lines, OVException::Status), kReady));
        EXPECT_EQ(CoreModels::SettingsModel()->savemode(), 2);
    }
}

TEST_F(AgentLaunchTest, ALaunchWithoutSettingsIsLoggedAndNeverSaysItIsReady) {
    forget();
    const auto lines = launch(std::make_shared<FakeLocalMail>());
    EXPECT_FALSE(holds(atLevel(lines, OVException::Status), kReady));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& line) {
        return std::find(line.locations.begin(), line.locations.end(),
                         "AgentModule.onAgentLaunch") != line.locations.end();
    }));
}

} // namespace
