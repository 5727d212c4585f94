// Runs the real kestrix-agent program on empty folders and checks what a user would see.
#include "tests/agent/agentprocess.h"
#include "tests/support/testenv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <gtest/gtest.h>

#include <chrono>

namespace {

using KestrixTest::AgentProcess;

// A bound for a slow machine, not a speed target.
bool waitFor(const QString& path) {
    // Polls for at most 30 seconds.
    const QDeadlineTimer deadline(std::chrono::seconds(30));
    while (!QFileInfo::exists(path) && !deadline.hasExpired())
        QThread::msleep(25);
    // Checks again after the loop, so a file that appears just as the deadline passes still
    // counts.
    return QFileInfo::exists(path);
}

const QString kProduct = "/Orvale Media/Kestrix 2";

TEST(KestrixAgent, FirstStartMakesTheFoldersAndReadMeAndQuitsOnRequest) {
    KestrixTest::ScopedXdgHome home;
    // The read-me lies in the product folder under the home's data directory.
    const QString readMe = home.data() + kProduct + QString::fromUtf8("/\u00a1Read Me!.txt");
    AgentProcess agent(home);
    ASSERT_TRUE(agent.process().waitForStarted());
    ASSERT_TRUE(waitFor(readMe));
    EXPECT_TRUE(QFileInfo(home.config() + kProduct).isDir());
    EXPECT_TRUE(QFileInfo(home.data() + kProduct).isDir());

    // Quitting only after SIGTERM is blocked means the request is served after start-up has
    // finished, not in the middle of it.
    ASSERT_TRUE(agent.waitUntilQuitRequestsWait());
    // -1 means the agent had not exited within 30 seconds.
    const qint64 took = agent.terminate();
    ASSERT_GE(took, 0) << "the agent did not quit on SIGTERM";
    EXPECT_EQ(agent.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(agent.process().exitCode(), 0);

    // Debug entries stay out of the log outside debug mode.
    const QByteArray log = KestrixTest::readFile(home.state() + "/Orvale Media/Kestrix Agent.log");
    EXPECT_FALSE(log.contains("OVDesktopApp."));

    // A second start leaves an edited read-me alone.
    KestrixTest::writeFile(readMe, "my own notes");
    AgentProcess second(home);
    ASSERT_TRUE(second.waitUntilQuitRequestsWait());
    ASSERT_GE(second.terminate(), 0) << "the agent did not quit on SIGTERM";
    EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process().exitCode(), 0);
    EXPECT_EQ(KestrixTest::readFile(readMe), "my own notes");
}

TEST(KestrixAgent, AnswersVersionAndHelp) {
    QProcess version;
    // Each run gets 30000 ms to finish.
    version.start(KESTRIX_AGENT_PATH, {"--version"});
    ASSERT_TRUE(version.waitForFinished(30000));
    EXPECT_EQ(version.exitCode(), 0);
    // The output must name the version the agent was built with.
    EXPECT_TRUE(version.readAllStandardOutput().contains(KESTRIX_VERSION));

    QProcess help;
    help.start(KESTRIX_AGENT_PATH, {"--help"});
    ASSERT_TRUE(help.waitForFinished(30000));
    EXPECT_EQ(help.exitCode(), 0);
    // The help text must at least list the --version option.
    EXPECT_TRUE(help.readAllStandardOutput().contains("--version"));
}

} // namespace
