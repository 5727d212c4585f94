// Quitting and restarting the agent that holds the lock, with the process operations replaced.
#include "core/exceptions.h"
#include "link/agentlock.h"
#include "link/agentquitter.h"
#include "tests/link/linkfixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

using LinkTest::FakeControl;

// Drives AgentQuitter against FakeControl, which records the pids it is asked to quit and the
// programs it is asked to launch. A test makes an agent look running by having the fake hold an
// AgentLock on the lock path. quitter builds a quitter on that path with a fixed program path.
// restart first quits the lock holder and then launches the program.
class AgentQuitterTest : public ::testing::Test {
protected:
    LinkTest::SocketFolder myFolder;
    FakeControl myControl;

    [[nodiscard]] QString lockPath() const {
        return myFolder.path() + QLatin1Char('/') + QLatin1String(AgentLock::kFileName);
    }
    AgentQuitter quitter() {
        return AgentQuitter(myControl, lockPath(), QStringLiteral("/opt/kx/kestrix-agent"));
    }
};

TEST_F(AgentQuitterTest, QuitEndsTheLockHolderAndRestartLaunchesOnceTheLockIsFree) {
    myControl.agentLock = std::make_unique<AgentLock>(lockPath());
    quitter().restart();
    // The lock was taken by this test process, so the pid quit is this process's own.
    EXPECT_EQ(myControl.quitted, std::vector<pid_t>{::getpid()});
    EXPECT_EQ(myControl.launched, std::vector<QString>{QStringLiteral("/opt/kx/kestrix-agent")});
}

TEST_F(AgentQuitterTest, WithoutARunningAgentNothingIsQuitAndRestartOnlyLaunches) {
    // Without a lock holder, neither quit nor restart asks to quit anything, and restart still
    // launches once.
    quitter().quit();
    EXPECT_TRUE(myControl.quitted.empty());
    quitter().restart();
    EXPECT_TRUE(myControl.quitted.empty());
    EXPECT_EQ(myControl.launched.size(), 1u);
}

TEST_F(AgentQuitterTest, AnAgentThatKeepsItsLockIsNotJoinedByASecond) {
    myControl.agentLock = std::make_unique<AgentLock>(lockPath());
    // The fake now keeps its lock when asked to quit. Restart waits the 200ms it is given and then
    // throws, without launching.
    myControl.agentQuits = false;
    AgentQuitter impatient(myControl, lockPath(), QStringLiteral("/opt/kx/kestrix-agent"),
                           std::chrono::milliseconds(200));
    EXPECT_THROW(impatient.restart(), OVException);
    EXPECT_TRUE(myControl.launched.empty());
}

} // namespace
