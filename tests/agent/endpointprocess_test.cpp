// The real kestrix-agent's end of the link, with link_peer as the desktop program and as a
// program on the control socket: the announcement in either start order, the one agent per user,
// the refresh codes to every connected program, and a desktop that leaves mid-command.
#include "tests/agent/agentpeer.h"
#include "tests/agent/agentprocess.h"

#include <QFileInfo>
#include <gtest/gtest.h>

#include <csignal>

namespace {

using KestrixTest::AgentProcess;
using KestrixTest::announced;
using KestrixTest::codes;
using KestrixTest::named;
using KestrixTest::ScopedXdgHome;
using LinkTest::PeerProcess;
using LinkTest::spinUntil;

// The log line that shows the agent is up, and the time limit passed to each wait below.
const QByteArray kReady = KestrixTest::kAgentReady;
constexpr int kWait = KestrixTest::kAgentWait;

QString folder(const ScopedXdgHome& home) {
    return KestrixTest::preferencesFolder(home);
}

// The path must match the canonical form of the built agent binary, so a relative or linked
// KESTRIX_AGENT_PATH still compares equal, and only one announcement may arrive.
void expectAnnouncement(const PeerProcess& desktop) {
    const auto announcements = named(desktop, "AgentPathAndVersion");
    ASSERT_EQ(announcements.size(), 1u);
    EXPECT_EQ(announcements[0].getNamedParameter("path").toString(),
              QFileInfo(QStringLiteral(KESTRIX_AGENT_PATH)).canonicalFilePath().toStdString());
    EXPECT_EQ(announcements[0].getNamedParameter("version"), KESTRIX_VERSION);
}

class AgentLinkProcess : public ::testing::Test {
protected:
    // A failing runAgentOnce ends the test before its body runs.
    void SetUp() override { ASSERT_TRUE(KestrixTest::runAgentOnce(myHome)); }

    // The socket path the desktop and agent meet on, inside the user's preferences folder.
    [[nodiscard]] QString rendezvous() const {
        return folder(myHome) + QStringLiteral(".KestrixClientAgent");
    }
    [[nodiscard]] std::unique_ptr<PeerProcess> desktop() const {
        return KestrixTest::desktopPeer(myHome);
    }

    ScopedXdgHome myHome;
};

TEST_F(AgentLinkProcess, TheAgentAnnouncesItselfWhicheverProgramStartsFirst) {
    // Both start orders run in one test; each round terminates its agent so that the next round
    // can start a new one.
    for (const bool agentFirst : {true, false}) {
        SCOPED_TRACE(agentFirst ? "agent first" : "desktop first");
        std::unique_ptr<AgentProcess> agent;
        std::unique_ptr<PeerProcess> peer;
        if (agentFirst) {
            agent = std::make_unique<AgentProcess>(myHome);
            ASSERT_TRUE(agent->waitForLog(kReady));
            peer = desktop();
        } else {
            peer = desktop();
            // In the desktop-first round the agent starts only once the rendezvous socket exists,
            // so the agent must find a desktop already waiting.
            ASSERT_TRUE(spinUntil([&] { return QFileInfo::exists(rendezvous()); }, kWait));
            agent = std::make_unique<AgentProcess>(myHome);
        }
        ASSERT_TRUE(announced(*peer));
        // One IPCAppAdded shows the desktop met the agent exactly once in either order.
        EXPECT_EQ(peer->count("IPCAppAdded"), 1);
        expectAnnouncement(*peer);
        ASSERT_GE(agent->terminate(), 0);
    }
}

TEST_F(AgentLinkProcess, ASecondAgentOfTheSameUserSaysWhyAndQuits) {
    // A second agent with the same XDG folders belongs to the same user; it must exit with code 1,
    // name the running agent's process id on standard error, and leave the lock file holding the
    // first agent's id.
    AgentProcess first(myHome);
    ASSERT_TRUE(first.waitForLog(kReady));
    QProcess second;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", myHome.config());
    env.insert("XDG_DATA_HOME", myHome.data());
    env.insert("XDG_STATE_HOME", myHome.state());
    second.setProcessEnvironment(env);
    second.start(KESTRIX_AGENT_PATH, {});
    ASSERT_TRUE(second.waitForFinished(kWait));
    EXPECT_EQ(second.exitCode(), 1);
    const std::string pid = std::to_string(first.process().processId());
    EXPECT_NE(second.readAllStandardError().toStdString().find("running already (process " + pid),
              std::string::npos);
    EXPECT_EQ(KestrixTest::readFile(folder(myHome) + ".KestrixAgent.lock").trimmed().toStdString(),
              pid);
    // The first one goes on.
    EXPECT_EQ(::kill(static_cast<pid_t>(first.process().processId()), 0), 0);
    // Signal 0 above only probed that the first process still exists; terminating it must still
    // give exit code 0.
    ASSERT_GE(first.terminate(), 0);
    EXPECT_EQ(first.process().exitCode(), 0);
}

// The text after the event name is tab-separated names and values, with i: marking an integer and
// s: a string; the control program joins on its own socket with --control, and it and the desktop
// must both get the same two codes for one command.
TEST_F(AgentLinkProcess, RefreshCodesReachTheDesktopAndEveryControlProgram) {
    AgentProcess agent(myHome);
    ASSERT_TRUE(agent.waitForLog(kReady));
    const auto peer = desktop();
    ASSERT_TRUE(announced(*peer));
    PeerProcess control(folder(myHome) + ".KestrixAgentControl", "Kestrix Agent",
                        {QStringLiteral("--control")});
    ASSERT_TRUE(announced(control));

    // Message ids that do not exist still get their refresh.
    peer->send("SendTextToApp\tcode\ti:910\ttext\ts:12 7 30");
    ASSERT_TRUE(
        spinUntil([&] { return codes(*peer).size() == 2 && codes(control).size() == 2; }, kWait));
    EXPECT_EQ(codes(*peer), (std::vector<std::int64_t>{805, 801}));
    EXPECT_EQ(codes(control), (std::vector<std::int64_t>{805, 801}));

    // The control program asks for the accounts' state.
    control.send("StatusRequest");
    // The StatusComplete goes to the control program that asked, and the desktop must not receive
    // one.
    ASSERT_TRUE(spinUntil([&] { return !named(control, "StatusComplete").empty(); }, kWait));
    EXPECT_TRUE(named(*peer, "StatusComplete").empty());
    ASSERT_GE(agent.terminate(), 0);
    EXPECT_EQ(agent.process().exitCode(), 0);
}

// Three desktops each send a five-id 908 and a 702 and are killed with SIGKILL before replies can
// come back; the agent must then still serve a fourth desktop, exit normally with code 0, and log
// no line containing Error or KestrixClient.
TEST_F(AgentLinkProcess, ADesktopThatLeavesMidCommandCostsTheAgentNothing) {
    AgentProcess agent(myHome);
    ASSERT_TRUE(agent.waitForLog(kReady));
    for (int round = 0; round < 3; ++round) {
        auto peer = desktop();
        ASSERT_TRUE(announced(*peer));
        peer->send("SendTextToApp\tcode\ti:908\ttext\ts:1 2 3 4 5");
        peer->send("SendTextToApp\tcode\ti:702\ttext\ts:example.test");
        ASSERT_TRUE(peer->stop(SIGKILL));
    }
    // The next desktop is served as the first.
    const auto last = desktop();
    ASSERT_TRUE(announced(*last));
    last->send("SendTextToApp\tcode\ti:908\ttext\ts:1");
    ASSERT_TRUE(spinUntil([&] { return codes(*last).size() == 1; }, kWait));
    ASSERT_GE(agent.terminate(), 0);
    EXPECT_EQ(agent.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(agent.process().exitCode(), 0);
    for (const std::string& line : KestrixTest::agentLogLines(myHome)) {
        EXPECT_EQ(line.find("Error"), std::string::npos) << line;
        EXPECT_EQ(line.find("KestrixClient"), std::string::npos) << line;
    }
}

TEST_F(AgentLinkProcess, AFilterPeriodChangedByTheDesktopAppliesWithoutARestart) {
    // The automatic filter settings are stored and debug mode turned on before launch; the period
    // is then set to 2 in the settings file, as the desktop does, and the agent must log "Starting
    // to fetch." without a restart.
    KestrixTest::storeSetting(myHome, "AutoFilter", "1");
    KestrixTest::storeSetting(myHome, "AutoFilterUnits", "1");
    KestrixTest::storeSetting(myHome, "AutoFilterPeriod", "600");
    KestrixTest::turnDebugModeOn(myHome);
    AgentProcess agent(myHome);
    ASSERT_TRUE(agent.waitForLog(kReady));
    const auto peer = desktop();
    ASSERT_TRUE(announced(*peer));
    // The desktop writes the setting itself, then names the row.
    const QString settings = KestrixTest::settingsFile(myHome);
    KestrixTest::execute(settings, "UPDATE Settings SET SettingValue = '2' WHERE SettingKey = "
                                   "'AutoFilterPeriod'");
    const auto rows =
        KestrixTest::pairs(settings, "SELECT id, SettingKey FROM Settings WHERE SettingKey = "
                                     "'AutoFilterPeriod'");
    ASSERT_EQ(rows.size(), 1u);
    // pairs gives rows as "id=SettingKey", so the text before '=' is the row id, as
    // "4=AutoFilterPeriod" gives "4".
    const std::string id = rows[0].substr(0, rows[0].find('='));
    peer->send("RecordChanged\trecordID\ti:" + id + "\tbroadcaster\ts:Settings");
    // On a timeout the agent's log is printed with the failure.
    ASSERT_TRUE(agent.waitForLog("Starting to fetch."))
        << KestrixTest::readFile(KestrixTest::agentLog(myHome)).toStdString();
    ASSERT_GE(agent.terminate(), 0);
}

} // namespace
