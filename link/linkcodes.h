// Link layer: the codes the desktop and the agent pass each other in "SendTextToApp" events,
// each with a text (ids, a domain, a path) or none.
#pragma once

#include "link/remoteevent.h"

#include <string>

namespace LinkCodes {

// The desktop asks.
inline constexpr int TestAccount = 504; // text: the account's id
inline constexpr int TestDomain = 702;  // text: the domain
inline constexpr int FirstMessageCommand = 901;
inline constexpr int StopQueue = 909;
inline constexpr int LastMessageCommand = 998;
// The agent answers.
inline constexpr int ListUpdated = 801;
inline constexpr int DomainListed = 802;
inline constexpr int DomainNotListed = 803;
inline constexpr int NoRemoteFilter = 804;
inline constexpr int SendersUpdated = 805;
inline constexpr int AgentPath = 811; // text: the agent's path, from an agent without a version

// "SendTextToApp" with "code" and, unless it is empty, "text".
[[nodiscard]] inline OVRemoteEvent textEvent(int code, const std::string& text) {
    OVRemoteEvent event("SendTextToApp");
    event.addNamedParameter("code", code);
    if (!text.empty())
        event.addNamedParameter("text", text);
    return event;
}

} // namespace LinkCodes
