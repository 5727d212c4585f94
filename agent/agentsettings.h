// Agent layer: the settings as the agent's launch and schedules read them, with the value that
// stands in for a key that has no row (or for settings that could not be opened).
#pragma once

#include "core/variant.h"

#include <cstdint>
#include <optional>

namespace AgentSettings {

[[nodiscard]] OVVariant value(const char* key, const OVVariant& fallback);
[[nodiscard]] bool flag(const char* key, bool fallback);
[[nodiscard]] std::int64_t number(const char* key, std::int64_t fallback);
// A period kept as a count and a unit in seconds (e.g. 10 × 60): their product, or nothing when
// that is not a whole positive number of seconds that a schedule can hold.
[[nodiscard]] std::optional<int> seconds(const char* countKey, std::int64_t countFallback,
                                         const char* unitKey, std::int64_t unitFallback);

} // namespace AgentSettings
