// Persistence layer: the form in which text holding NUL bytes is stored. The engine's text
// columns end a string at its first NUL, so such text is written as a header that lists where
// the NULs were, followed by the text with each NUL replaced by "x":
//
//     "OVNULLENCODER_START" LF  (position LF)*  LF  body
//
// Positions are 1-based byte offsets into the body. Text that merely begins with the marker line
// is encoded too (with no positions), so that reading it back can never mistake it for
// encoded text and change it.
#pragma once

#include <string>
#include <string_view>

namespace OVNullEncoder {

inline constexpr std::string_view kMarker = "OVNULLENCODER_START";

[[nodiscard]] bool containsNull(std::string_view text) noexcept;
// Whether the text begins with the marker line (letters compared without case).
[[nodiscard]] bool isNullEncoded(std::string_view text) noexcept;
// Encodes when the text holds a NUL or already looks encoded; otherwise returns it unchanged.
[[nodiscard]] std::string nullEncode(std::string_view text);
// Decodes when the text looks encoded; otherwise returns it unchanged.
[[nodiscard]] std::string nullDecode(std::string_view text);
[[nodiscard]] std::string forceNullEncode(std::string_view text);
// A header whose positions do not fit the body means the text was never encoded: it is
// returned unchanged.
[[nodiscard]] std::string forceNullDecode(std::string_view text);

} // namespace OVNullEncoder
