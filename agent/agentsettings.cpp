/*
 * Reads settings through the settings model and falls back whenever the model or the row is
 * missing. The typed readers convert the result; seconds() multiplies two numbers and rejects
 * products a schedule cannot hold.
 */
#include "agent/agentsettings.h"

#include "model/coremodels.h"

#include <limits>
#include <string>

namespace AgentSettings {

// A row that is present but holds null also counts as missing.
OVVariant value(const char* key, const OVVariant& fallback) {
    const SettingsDBModelPtr settings = CoreModels::SettingsModel();
    if (!settings)
        return fallback;
    OVVariant stored = settings->value(std::string(key));
    return stored.isNull() ? fallback : stored;
}

bool flag(const char* key, bool fallback) {
    return value(key, fallback).toBool();
}

std::int64_t number(const char* key, std::int64_t fallback) {
    return value(key, fallback).toInt64();
}

std::optional<int> seconds(const char* countKey, std::int64_t countFallback, const char* unitKey,
                           std::int64_t unitFallback) {
    std::int64_t product = 0;
    // The builtin catches int64 overflow. For example, count 10 and unit 60 give 600; a count of 0
    // or -1 gives nothing; 40000 × 60000 = 2.4 billion exceeds the int maximum and also gives
    // nothing.
    if (__builtin_mul_overflow(number(countKey, countFallback), number(unitKey, unitFallback),
                               &product) ||
        product <= 0 || product > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(product);
}

} // namespace AgentSettings
