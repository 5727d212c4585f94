// Test support: the real agent over the link, against real servers. The test's own process
// writes the agent's data as the desktop program would (accounts, their passwords in the
// private keyring, messages), lets it go, and starts the agent with link_peer as its desktop.
#pragma once

#include "tests/agent/agentdata.h"
#include "tests/agent/agentpeer.h"
#include "tests/agent/agentprocess.h"

#include <memory>

namespace KestrixTest {

class AgentServersTest : public AgentDataTest {
protected:
    void TearDown() override {
        myDesktop.reset();
        if (myAgent) {
            EXPECT_GE(myAgent->terminate(), 0);
        }
        myAgent.reset();
        AgentDataTest::TearDown();
    }

    // Lets the data go, as the desktop program does when it ends, then starts the agent and
    // connects the desktop; false when the agent is not ready or does not announce itself.
    [[nodiscard]] bool startAgent() {
        forget();
        myAgent = std::make_unique<AgentProcess>(myHome);
        if (!myAgent->waitForLog(kAgentReady))
            return false;
        myDesktop = desktopPeer(myHome);
        return announced(*myDesktop);
    }
    // Waits for the condition while the agent runs.
    [[nodiscard]] static bool eventually(const std::function<bool()>& condition) {
        return LinkTest::spinUntil(condition, kAgentWait);
    }
    [[nodiscard]] std::string agentLog() const {
        return readFile(KestrixTest::agentLog(myHome)).toStdString();
    }
    [[nodiscard]] QString emailFile() const {
        return myHome.data() + QStringLiteral("/Orvale Media/Kestrix 2/Kestrix Email.db");
    }

    std::unique_ptr<AgentProcess> myAgent;
    std::unique_ptr<LinkTest::PeerProcess> myDesktop;
};

} // namespace KestrixTest
