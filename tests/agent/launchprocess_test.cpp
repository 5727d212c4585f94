// The real kestrix-agent's launch seen from outside: its ready line, and the fetch that
// "FilterOnLaunch" asks for a few seconds after the start, with and without a network.
#include "tests/agent/agentprocess.h"
#include "tests/support/testenv.h"

#include <QElapsedTimer>
#include <QNetworkInformation>
#include <QProcess>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

using KestrixTest::AgentProcess;
using KestrixTest::ScopedXdgHome;

const QByteArray kReady = "Kestrix Agent v. " KESTRIX_VERSION " ready.";
const QByteArray kNoConnection =
    "Time to filter mail, but there is no internet connection. If you want to try to force a "
    "connection, you can turn off the 'don't connect' option in the Schedule preferences.";

// Where the line containing the text stands in the log; -1 when absent.
long lineOf(const std::vector<std::string>& lines, const char* text) {
    const auto found = std::find_if(lines.begin(), lines.end(), [text](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
    return found == lines.end() ? -1 : found - lines.begin();
}

long countOf(const std::vector<std::string>& lines, const char* text) {
    return std::count_if(lines.begin(), lines.end(), [text](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

void quit(AgentProcess& agent) {
    ASSERT_GE(agent.terminate(), 0) << "the agent did not quit on SIGTERM";
    EXPECT_EQ(agent.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(agent.process().exitCode(), 0);
}

// A home whose settings ask for a fetch at launch, with debug mode on.
void filterOnLaunch(const ScopedXdgHome& home, bool dontAutoConnect) {
    ASSERT_TRUE(KestrixTest::runAgentOnce(home));
    KestrixTest::storeSetting(home, "FilterOnLaunch", "1");
    KestrixTest::storeSetting(home, "DontAutoConnect", dontAutoConnect ? "1" : "0");
    KestrixTest::turnDebugModeOn(home);
}

TEST(AgentLaunch, TheReadyLineEndsTheLaunchOnAFreshHome) {
    ScopedXdgHome home;
    AgentProcess agent(home);
    ASSERT_TRUE(agent.waitForLog(kReady))
        << KestrixTest::readFile(KestrixTest::agentLog(home)).toStdString();
    ASSERT_TRUE(agent.waitUntilQuitRequestsWait());
    quit(agent);
    const auto lines = KestrixTest::agentLogLines(home);
    EXPECT_EQ(countOf(lines, kReady.constData()), 1);
    // After the data set-up's own lines.
    EXPECT_LT(lineOf(lines, "Your Bayesian database looks fine to me."),
              lineOf(lines, kReady.constData()));
    EXPECT_EQ(countOf(lines, "AgentModule.onAgentLaunch"), 0);
}

TEST(AgentLaunch, FilterOnLaunchFetchesOnceAboutFiveSecondsAfterTheStart) {
    ScopedXdgHome home;
    filterOnLaunch(home, false);
    QElapsedTimer sinceStart;
    sinceStart.start();
    AgentProcess agent(home);
    ASSERT_TRUE(agent.waitForLog("Starting to fetch."))
        << KestrixTest::readFile(KestrixTest::agentLog(home)).toStdString();
    // A coarse timer may fire up to 5% early.
    EXPECT_GE(sinceStart.elapsed(), 4750);
    quit(agent);
    const auto lines = KestrixTest::agentLogLines(home);
    EXPECT_EQ(countOf(lines, "Triggering Filtering Schedule"), 1);
    EXPECT_EQ(countOf(lines, "Starting to fetch."), 1);
}

TEST(AgentLaunch, WithoutANetworkDontAutoConnectSkipsTheFetch) {
    if (QProcess::execute("unshare", {"-rn", "true"}) != 0)
        GTEST_SKIP() << "this machine does not allow a private network namespace";
    // NetworkManager's information describes the machine's network, not the namespace's.
    if (QNetworkInformation::loadDefaultBackend())
        GTEST_SKIP() << "the network information comes from outside the namespace";
    ScopedXdgHome home;
    filterOnLaunch(home, true);
    // Only the loopback is up in the new namespace.
    AgentProcess agent(home, {"unshare", "-rn", "sh", "-c",
                              "PATH=$PATH:/usr/sbin:/sbin ip link set lo up && exec \"$0\""});
    ASSERT_TRUE(agent.waitForLog(kNoConnection))
        << KestrixTest::readFile(KestrixTest::agentLog(home)).toStdString();
    quit(agent);
    EXPECT_EQ(countOf(KestrixTest::agentLogLines(home), "Starting to fetch."), 0);
}

} // namespace
