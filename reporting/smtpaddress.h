// Reporting layer: the addresses that go into MAIL FROM and RCPT TO. Only a single plain
// mailbox in SMTP's own syntax is taken: a dot-atom or quoted local part of at most 64
// octets, "@", and a domain of letters, digits and hyphens (or an address literal in brackets);
// 254 octets at most in all, printable ASCII only. Anything else (CR, LF, "<>", a name with the
// address, two addresses) is refused, so that an address can never change the command it is in.
#pragma once

#include <string>
#include <string_view>

namespace SmtpAddress {

inline constexpr std::size_t kMaximumLength = 254;
inline constexpr std::size_t kMaximumLocalPartLength = 64;

// Why the address cannot be used; empty when it can.
[[nodiscard]] std::string problem(std::string_view address);

} // namespace SmtpAddress
