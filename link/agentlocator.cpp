/*
 * Finds the agent as an IPC peer on the rendezvous socket and starts, quits or restarts its
 * process. agent() never waits for a connection: when no peer is there, it starts the agent and
 * throws a warning, so the caller has to try again.
 */
#include "link/agentlocator.h"

#include "core/exceptions.h"
#include "core/log.h"
#include "link/agentlock.h"
#include "link/agentquitter.h"
#include "link/linkpaths.h"

#include <QCoreApplication>

AgentLocator::AgentLocator(Setup setup)
    : OVRAIPCFinder(setup.socketPath, kPeerName), mySetup(std::move(setup)),
      myMatch(mySetup.agentProgram, mySetup.version) {}

AgentLocator::Setup AgentLocator::forThisProgram(AgentProcessControl& control,
                                                 AgentPeerHooks hooks) {
    // The agent program is expected in the same folder as this executable.
    return {.socketPath = LinkPaths::rendezvous(),
            .lockPath = LinkPaths::agentLock(),
            .agentProgram =
                QCoreApplication::applicationDirPath() + QStringLiteral("/kestrix-agent"),
            .version = KESTRIX_VERSION,
            .control = control,
            .hooks = std::move(hooks)};
}

KestrixAgentPeerPtr AgentLocator::agent() {
    // A missing peer, or one that is not a KestrixAgentPeer, counts as no agent.
    if (const auto peer = std::dynamic_pointer_cast<KestrixAgentPeer>(RemoteApp()))
        return peer;
    launchAgent();
    OVException error("Sorry, I had to restart the Kestrix Agent. You may have to re-do your most "
                      "recent action. If you keep getting this error, try logging out and "
                      "logging back in.");
    error.setLevel(OVException::Warning);
    throw error;
}

void AgentLocator::launchAgent() {
    // The lock file shows whether an agent runs even before it has connected, so it is not started
    // twice.
    if (!isAgentRunning())
        mySetup.control.launch(mySetup.agentProgram);
}

bool AgentLocator::isAgentRunning() const {
    return AgentLock::isAgentRunning(mySetup.lockPath);
}

void AgentLocator::killAgent() {
    AgentQuitter(mySetup.control, mySetup.lockPath, mySetup.agentProgram).quit();
}

void AgentLocator::replaceAgent() {
    AgentQuitter(mySetup.control, mySetup.lockPath, mySetup.agentProgram).restart();
}

void AgentLocator::AppToBeRemoved(const OVRAIPCAppPtr& app) {
    // Clearing the peer's fetch state stops it from reporting fetching for an agent that is gone.
    if (const auto peer = std::dynamic_pointer_cast<KestrixAgentPeer>(app))
        peer->forgetFetching();
}

OVRAIPCAppPtr AgentLocator::GetNewRemoteApp(const std::string& peerName) {
    return std::make_shared<KestrixAgentPeer>(peerName, *this);
}
