// Filter layer: e-mail addresses in header text. Finds the addresses a text holds and splits an
// address into user, machine and registrable domain, for the sender lists and the pipeline.
// Everything works on bytes (ASCII word characters), runs per message and keeps no state; the
// functions are safe to call from several threads at once.
#pragma once

#include "core/dictionary.h"

#include <string>
#include <string_view>
#include <vector>

namespace AddressUtilities {

// The addresses found in the text, in order of appearance, as views into the text: an address is
// a local part of word runs joined by single "-" or ".", "@", a host of word runs joined by "." or
// "-", and a last label of at least two letters or of digits ("user@10.0.0.1" is found; the
// address import wants a last label of letters and must not use this to fill the friends list).
// The views live as long as the text; a temporary string is refused for that reason.
[[nodiscard]] std::vector<std::string_view> ExtractAddresses(std::string_view text);
std::vector<std::string_view> ExtractAddresses(std::string&& text) = delete;

// The same addresses as strings of their own.
[[nodiscard]] std::vector<std::string> ExtractAddressesArray(std::string_view text);

// The addresses the address import takes from a line of a file: as ExtractAddresses, but the last
// label must be letters, so "user@10.0.0.1" is not found and "jo@example.com.42" gives
// "jo@example.com". Views into the text, as above.
[[nodiscard]] std::vector<std::string_view> ExtractImportAddresses(std::string_view text);
std::vector<std::string_view> ExtractImportAddresses(std::string&& text) = delete;

// Whether the two-label suffix ("co.uk") is a public second-level suffix; without regard to ASCII
// case.
[[nodiscard]] bool CheckTLD(std::string_view suffix) noexcept;

// Splits an address into "User" (before the first "@", trimmed; empty without "@"), "Machine"
// (after the first "@", trimmed; the whole address without "@"), "Domain" (the machine's last two
// labels, or its last three when the last two are a public second-level suffix; the machine itself
// when it has fewer than three labels) and "TLD" (always empty). The keys are the sender table's
// column names, so a sender record can take the parts as they are.
[[nodiscard]] OVDictionary GetAddressParts(std::string_view address);

} // namespace AddressUtilities
