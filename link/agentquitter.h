// Link layer: quitting and restarting the running agent, the one that holds the agent's lock.
// The process operations come from an AgentProcessControl, which tests replace.
#pragma once

#include "link/agentprocess.h"

#include <QString>

#include <chrono>

class AgentQuitter {
public:
    // How long a restart waits for the quit agent's lock to come free.
    static constexpr std::chrono::milliseconds kLockWait{5000};

    AgentQuitter(AgentProcessControl& control, QString lockPath, QString agentProgram,
                 std::chrono::milliseconds lockWait = kLockWait);

    // Ends the agent that holds the lock, if one does; raises OVException when it cannot.
    void quit();
    // quit, then, once the lock is free, launches the agent program detached.
    void restart();

private:
    AgentProcessControl& myControl;
    QString myLockPath;
    QString myProgram;
    std::chrono::milliseconds myLockWait;
};
