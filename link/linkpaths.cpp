/*
 * Builds the three link paths: the rendezvous path comes from the shared model, and the control
 * socket and the lock are fixed names joined to the preferences folder with a slash.
 */
#include "link/linkpaths.h"

#include "link/agentlock.h"
#include "model/clientagentmodels.h"

namespace LinkPaths {

namespace {

QString inPreferences(const char* name) {
    return ClientAgentModels::prefFolder() + QLatin1Char('/') + QLatin1String(name);
}

} // namespace

QString rendezvous() {
    return ClientAgentModels::ClientAgentIPCPath();
}

QString controlSocket() {
    return inPreferences(".KestrixAgentControl");
}

QString agentLock() {
    return inPreferences(AgentLock::kFileName);
}

} // namespace LinkPaths
