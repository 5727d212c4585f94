// Persistence layer: the shared core of the NUL and newline encoders. Both replace every
// occurrence of one byte by "x" and list the 1-based positions of the replaced bytes in a
// header; they differ only in their marker and separators.
#pragma once

#include <string>
#include <string_view>

namespace OVPositionEncoding {

// The body with every `special` byte replaced by "x", and the header text made of each
// position followed by `separator`.
struct Encoded {
    std::string positions;
    std::string body;
};
[[nodiscard]] Encoded replaceAndList(std::string_view text, char special, char separator);

// Puts `special` back at every position listed in `positions` (separated by `separator`).
// Returns false, leaving the body untouched, when a position is not a number, lies beyond the
// body, or does not hold an "x".
[[nodiscard]] bool restore(std::string_view positions, char separator, char special,
                           std::string& body);

} // namespace OVPositionEncoding
