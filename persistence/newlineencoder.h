// Persistence layer: the form in which keys and values holding line ends are written to a flat
// file, where each one must fit on one line:
//
//     "OVNEWLINEENCODER_START-"  (position "-")*  "-"  body
//
// Positions are 1-based byte offsets of the line ends in the body, where each line end is
// replaced by "x". Text that itself begins with the marker is encoded too, so that it reads
// back unchanged.
#pragma once

#include <string>
#include <string_view>

namespace OVNewlineEncoder {

inline constexpr std::string_view kMarker = "OVNEWLINEENCODER_START-";
inline constexpr char kLineEnd = '\n';

[[nodiscard]] bool containsNewline(std::string_view text) noexcept;
[[nodiscard]] bool isNewlineEncoded(std::string_view text) noexcept;
[[nodiscard]] std::string newlineEncode(std::string_view text);
[[nodiscard]] std::string newlineDecode(std::string_view text);
[[nodiscard]] std::string forceNewlineEncode(std::string_view text);
// Text whose header does not fit its body is returned unchanged.
[[nodiscard]] std::string forceNewlineDecode(std::string_view text);

} // namespace OVNewlineEncoder
