/*
 * Parses a decimal number such as "123" into 123 and rejects empty text, any non-digit including a
 * sign, or a value above the maximum.
 */
#include "retrieval/mailnumber.h"

std::optional<std::int64_t> ovMailNumber(std::string_view text, std::int64_t maximum) {
    // At most 18 digits stay below the int64 limit of about 9.2e18, so the loop cannot overflow.
    if (text.empty() || text.size() > 18)
        return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > maximum)
        return std::nullopt;
    return value;
}
