// Retrieval layer: a number as mail protocols write them (a message number, a size, a UID):
// decimal digits only, no sign, not above the maximum.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

[[nodiscard]] std::optional<std::int64_t> ovMailNumber(std::string_view text, std::int64_t maximum);
