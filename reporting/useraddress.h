// Reporting layer: the address that outgoing mail comes from, the user's first address (the
// first incoming account's, or its user name and server when it has none).
#pragma once

#include <string>

namespace UserAddress {

// Empty when there is no account.
[[nodiscard]] std::string first();
// The first address, or the reason why there is none that mail can come from; exactly one of
// the two is empty.
struct Checked {
    std::string address;
    std::string problem;
};
[[nodiscard]] Checked checked();

} // namespace UserAddress
