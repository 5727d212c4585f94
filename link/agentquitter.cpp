/*
 * Quits and restarts the agent that holds the lock, taking its id from the lock file. quit does
 * nothing when no running agent or readable id is found; restart quits, polls every 10 ms for the
 * lock to come free for up to myLockWait, and launches the program only then.
 */
#include "link/agentquitter.h"

#include "core/exceptions.h"
#include "core/log.h"
#include "link/agentlock.h"

#include <thread>

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);

} // namespace

AgentQuitter::AgentQuitter(AgentProcessControl& control, QString lockPath, QString agentProgram,
                           std::chrono::milliseconds lockWait)
    : myControl(control), myLockPath(std::move(lockPath)), myProgram(std::move(agentProgram)),
      myLockWait(lockWait) {}

void AgentQuitter::quit() {
    OVLog::AddDebugEntry("Quitting Agent from Client.");
    if (const auto pid = AgentLock::runningAgent(myLockPath))
        myControl.quit(*pid);
}

void AgentQuitter::restart() {
    quit();
    const auto deadline = std::chrono::steady_clock::now() + myLockWait;
    // A new agent could not take a lock the old one still holds, so the launch waits until the
    // lock is free.
    while (AgentLock::isAgentRunning(myLockPath)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            OVException error("Kestrix Agent still runs after it was asked to quit; a new one "
                              "was not launched.");
            error.setLevel(OVException::Warning);
            throw error;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    myControl.launch(myProgram);
}
