// Link layer: where the desktop program meets its agent, the agent program beside its own
// executable. It launches the agent when none runs (the agent's lock says whether one does),
// hands out the connected agent (launching a missing one and failing the user's action with a
// message), and quits or replaces the agent through an AgentProcessControl that tests replace.
// Main thread only.
#pragma once

#include "link/agentmatch.h"
#include "link/agentpeer.h"
#include "link/agentprocess.h"
#include "link/ipcfinder.h"

#include <QString>

#include <string>

class AgentLocator final : public OVRAIPCFinder {
public:
    static constexpr const char* kPeerName = "Kestrix Agent";

    struct Setup {
        QString socketPath;
        QString lockPath;     // the agent's lock file
        QString agentProgram; // the agent that belongs to this desktop
        std::string version;  // this desktop's version, which its agent shares
        AgentProcessControl& control;
        AgentPeerHooks hooks = {};
    };

    explicit AgentLocator(Setup setup);
    // The set-up of the desktop program: its paths, the agent beside its executable, its
    // version.
    [[nodiscard]] static Setup forThisProgram(AgentProcessControl& control,
                                              AgentPeerHooks hooks = {});

    // The connected agent. Without one the agent is launched and OVException (level 3) raised:
    // the user's action is abandoned, and the next one finds the agent connected.
    [[nodiscard]] KestrixAgentPeerPtr agent();
    [[nodiscard]] bool agentConnected() const { return RemoteApp() != nullptr; }
    // Launches the agent program unless an agent runs; raises OVException when it cannot.
    void launchAgent();
    [[nodiscard]] const QString& findAgent() const noexcept { return mySetup.agentProgram; }
    [[nodiscard]] bool isAgentRunning() const;
    // Ends the running agent; raises OVException when it cannot.
    void killAgent();
    // Ends the running agent and, once its lock is free, launches this desktop's agent.
    void replaceAgent();

    [[nodiscard]] AgentMatch& match() noexcept { return myMatch; }
    [[nodiscard]] const AgentPeerHooks& hooks() const noexcept { return mySetup.hooks; }

protected:
    void AppToBeRemoved(const OVRAIPCAppPtr& app) override;
    [[nodiscard]] OVRAIPCAppPtr GetNewRemoteApp(const std::string& peerName) override;

private:
    Setup mySetup;
    AgentMatch myMatch;
};
