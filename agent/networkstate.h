// Agent layer: whether the computer has a network connection, which the filter schedule asks
// before it fetches. The platform's network information decides (any reachability but
// "disconnected"); without a backend for it, any network interface other than the loopback that
// is up counts.
#pragma once

#include <functional>

namespace NetworkState {

// How a caller asks; tests hand in their own answer.
using Probe = std::function<bool()>;

// Main thread only: the network information lives there.
[[nodiscard]] bool isUp();

} // namespace NetworkState
