// The agent's lock and the operations that quit and start the agent's process.
#include "core/exceptions.h"
#include "link/agentlock.h"
#include "link/agentprocess.h"
#include "tests/link/linkfixture.h"
#include "tests/support/testenv.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Exercises the agent's lock file and the process control that quits and launches the agent, using
// real child processes. Each test gets a fresh socket folder and a log capture. lockPath places
// the lock's file name in that folder, and start runs a shell command as a child process.
// shellName gives the file name that the shell's executable resolves to; it is passed to
// SystemAgentProcessControl as the accepted name, so the shell child counts as an agent. The quit
// tests wait until the child is ready before acting, and the launch tests observe the started
// program only through the files it writes.
class AgentControl : public ::testing::Test {
protected:
    LinkTest::SocketFolder myFolder;
    KestrixTest::LogCapture myLog;

    [[nodiscard]] QString lockPath() const {
        return myFolder.path() + QLatin1Char('/') + QLatin1String(AgentLock::kFileName);
    }

    // A child process running the shell command; its executable is the shell.
    std::unique_ptr<QProcess> start(const QString& command) {
        auto process = std::make_unique<QProcess>();
        process->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }

    // /bin/sh may be a symbolic link, so the name comes from the canonical path. The running
    // child's executable is that resolved file, and its name is what the control has to accept.
    [[nodiscard]] static std::string shellName() {
        return QFileInfo(QFileInfo(QStringLiteral("/bin/sh")).canonicalFilePath())
            .fileName()
            .toStdString();
    }
};

TEST_F(AgentControl, TheLockNamesTheRunningAgentAndOnlyOneHoldsIt) {
    // No lock has been taken in the fresh folder yet, so no agent is reported and no pid is named.
    EXPECT_FALSE(AgentLock::isAgentRunning(lockPath()));
    EXPECT_EQ(AgentLock::runningAgent(lockPath()), std::nullopt);
    {
        const AgentLock lock(lockPath());
        ASSERT_TRUE(lock.held());
        EXPECT_TRUE(AgentLock::isAgentRunning(lockPath()));
        EXPECT_EQ(AgentLock::runningAgent(lockPath()), ::getpid());
        // A second lock on the same path fails while the first is held, even from the same
        // process.
        const AgentLock second(lockPath());
        EXPECT_FALSE(second.held());
        EXPECT_TRUE(lock.held());
    }
    // The file stays, with the id of the last holder, but nobody holds it.
    EXPECT_FALSE(AgentLock::isAgentRunning(lockPath()));
    EXPECT_EQ(AgentLock::runningAgent(lockPath()), std::nullopt);
    // The temporary lock is taken and released within this statement, which shows the path can be
    // locked again.
    EXPECT_TRUE(AgentLock(lockPath()).held());
}

TEST_F(AgentControl, QuitEndsTheAgentWithSigtermOrKillsItAfterTheTimeOut) {
    struct Case {
        const char* what;
        QString command;
        int kills;
    };
    // kills is the number of kill warnings expected. It is 0 when the trap exits on TERM, and 1
    // when the trap ignores TERM, so quit gives up after the 300ms time-out and kills the shell.
    const std::vector<Case> cases = {
        {"quits on request",
         QStringLiteral("trap 'exit 0' TERM; echo ready; while :; do sleep 0.05; done"), 0},
        {"ignores the request",
         QStringLiteral("trap '' TERM; echo ready; while :; do sleep 0.05; done"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        myLog.clear();
        auto process = start(c.command);
        // The shell prints "ready" only after its trap is set. Without this wait, a TERM that
        // arrives before the trap would end the shell by default, and the ignoring case would log
        // no kill.
        ASSERT_TRUE(process->waitForReadyRead(3000)) << "the shell set its trap";
        SystemAgentProcessControl control({shellName()}, 300ms);
        const auto pid = static_cast<pid_t>(process->processId());
        ASSERT_TRUE(control.isOurAgent(pid));
        const auto begun = std::chrono::steady_clock::now();
        control.quit(pid);
        // 3s is far above the 300ms time-out, so this only catches a quit that waits much longer
        // than its limit.
        EXPECT_LT(std::chrono::steady_clock::now() - begun, 3s);
        EXPECT_EQ(myLog.count("did not quit; it is killed"), c.kills);
        // Either way the child must end, whether it exited or was killed.
        EXPECT_TRUE(process->waitForFinished(3000));
    }
}

TEST_F(AgentControl, QuitLeavesAProcessThatIsNoAgentRunning) {
    auto process = start(QStringLiteral("sleep 30"));
    // The only accepted name is kestrix-agent, which the sleeping shell's executable is not. So
    // the control refuses to quit it and must leave it running.
    SystemAgentProcessControl control({"kestrix-agent"}, 300ms);
    const auto pid = static_cast<pid_t>(process->processId());
    EXPECT_FALSE(control.isOurAgent(pid));
    EXPECT_THROW(control.quit(pid), OVException);
    EXPECT_EQ(process->state(), QProcess::Running);
    // pid 0 and pid 1 are never treated as agents.
    EXPECT_FALSE(control.isOurAgent(0));
    EXPECT_FALSE(control.isOurAgent(1)) << "init is no agent of ours";
    // The child is ended by the test itself, because quit left it running.
    process->kill();
    process->waitForFinished();
}

TEST_F(AgentControl, LaunchStartsTheProgramDetachedAndRefusesAMissingOne) {
    const QString marker = myFolder.path() + QStringLiteral("/launched");
    const QString script = myFolder.path() + QStringLiteral("/kestrix-agent");
    // The script's only effect is to create the marker file. launch does not wait for it, so the
    // test polls for the marker.
    KestrixTest::writeFile(script, "#!/bin/sh\ntouch '" + marker.toUtf8() + "'\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    SystemAgentProcessControl control;
    control.launch(script);
    EXPECT_TRUE(LinkTest::spinUntil([&] { return QFileInfo::exists(marker); }));
    // A path with no program behind it throws instead of launching.
    EXPECT_THROW(control.launch(myFolder.path() + QStringLiteral("/missing")), OVException);
}

// The agent outlives whoever launched it, so it must not keep their standard streams open: a
// caller that reads the launcher's output (out=$(kestrixctl restart)) would wait for the
// agent's end.
TEST_F(AgentControl, TheLaunchedProgramHoldsNoneOfTheLaunchersStandardStreams) {
    // The script writes to a .part file and then renames it, so the polling below never sees a
    // half-written result.
    const QByteArray streams = (myFolder.path() + QStringLiteral("/streams")).toUtf8();
    const QString script = myFolder.path() + QStringLiteral("/kestrix-agent");
    // The command substitution's own output is not the script's.
    KestrixTest::writeFile(script, "#!/bin/sh\n"
                                   "s=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                                   "echo \"$s\" > '" +
                                       streams + ".part' && mv '" + streams + ".part' '" + streams +
                                       "'\n");
    // The script must be executable by its owner for launch to run it.
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    SystemAgentProcessControl().launch(script);
    ASSERT_TRUE(LinkTest::spinUntil([&] { return QFileInfo::exists(QString::fromUtf8(streams)); }));
    // Each of the script's own descriptors 0, 1 and 2 has to resolve to /dev/null, one per line in
    // that order.
    EXPECT_EQ(KestrixTest::readFile(QString::fromUtf8(streams)).toStdString(),
              "/dev/null\n/dev/null\n/dev/null\n");
}

} // namespace
