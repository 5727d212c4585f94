// Link layer: where the programs of one user find each other, all in the preferences folder:
// the rendezvous of the desktop and the agent, the agent's control socket and the agent's lock.
#pragma once

#include <QString>

namespace LinkPaths {

[[nodiscard]] QString rendezvous();
[[nodiscard]] QString controlSocket();
[[nodiscard]] QString agentLock();

} // namespace LinkPaths
