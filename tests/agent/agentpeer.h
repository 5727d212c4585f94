// Test support: link_peer as the desktop program or a control program of the real agent, and
// what it received.
#pragma once

#include "tests/link/linkfixture.h"
#include "tests/link/peer/peerprocess.h"
#include "tests/support/testenv.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KestrixTest {

inline const QByteArray kAgentReady = "Kestrix Agent v. " KESTRIX_VERSION " ready.";
inline constexpr int kAgentWait = 60000; // a bound for a slow machine, not a speed target

// The folder of the settings and of the link's sockets.
inline QString preferencesFolder(const ScopedXdgHome& home) {
    return home.config() + QStringLiteral("/Orvale Media/Kestrix 2/");
}

// The desktop program at the home's rendezvous.
inline std::unique_ptr<LinkTest::PeerProcess> desktopPeer(const ScopedXdgHome& home) {
    return std::make_unique<LinkTest::PeerProcess>(
        preferencesFolder(home) + QStringLiteral(".KestrixClientAgent"), "Kestrix Agent");
}

// The events of the name that the peer received.
inline std::vector<OVEvent> named(const LinkTest::PeerProcess& peer, const std::string& name) {
    std::vector<OVEvent> out;
    for (const auto& line : peer.received()) {
        OVEvent event = LinkTest::eventOf(line);
        if (event.name() == name)
            out.push_back(std::move(event));
    }
    return out;
}

// The codes of the "SendTextToApp" events the peer received, in order.
inline std::vector<std::int64_t> codes(const LinkTest::PeerProcess& peer) {
    std::vector<std::int64_t> out;
    for (const OVEvent& event : named(peer, "SendTextToApp"))
        out.push_back(event.getNamedParameter("code").toInt64());
    return out;
}

// Waits for the agent's announcement to the peer.
[[nodiscard]] inline bool announced(const LinkTest::PeerProcess& peer) {
    return LinkTest::spinUntil([&] { return !named(peer, "AgentPathAndVersion").empty(); },
                               kAgentWait);
}

} // namespace KestrixTest
