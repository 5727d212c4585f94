/*
 * Converts the held value between booleans, integers, doubles, text and dates, and compares
 * variants. Text is read leniently through a leading-number parse, so malformed text gives 0
 * instead of an error, and whole doubles print without a fraction.
 */
#include "core/variant.h"

#include "core/asciicase.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Reads the leading number of a text the way stored settings are read back: blanks are
// skipped, and reading stops at the first character that cannot continue the number.
double leadingNumber(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod skips leading blanks and stops at the first character it cannot use; when nothing was
    // read, end stays at begin and the result is 0, so "abc" gives 0 and " 2.5x" gives 2.5.
    const double value = std::strtod(begin, &end);
    return end == begin ? 0.0 : value;
}

std::string formatDouble(double value) {
    // Whole values below 1e15 in size print as integers, so 2.0 gives "2"; every other value uses
    // 15 significant digits, so 0.1 gives "0.1".
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15)
        return std::to_string(static_cast<std::int64_t>(value));
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    return buffer;
}

} // namespace

bool OVVariant::toBool() const {
    switch (type()) {
    case Type::Boolean: return std::get<bool>(myValue);
    case Type::Integer: return std::get<std::int64_t>(myValue) != 0;
    case Type::Double: return std::get<double>(myValue) != 0.0;
    case Type::String: {
        const auto& text = std::get<std::string>(myValue);
        // "1" and "2.5abc" are true through their leading number, while "yes" is false.
        return OVAsciiCase::equal(text, "true") || leadingNumber(text) != 0.0;
    }
    case Type::Object: return std::get<OVObjectPtr>(myValue) != nullptr;
    default: return false;
    }
}

std::int64_t OVVariant::toInt64() const {
    switch (type()) {
    case Type::Boolean: return std::get<bool>(myValue) ? 1 : 0;
    case Type::Integer: return std::get<std::int64_t>(myValue);
    case Type::Double: return static_cast<std::int64_t>(std::get<double>(myValue));
    case Type::String: {
        const auto& text = std::get<std::string>(myValue);
        std::int64_t value = 0;
        std::size_t start = text.find_first_not_of(" \t");
        if (start == std::string::npos)
            return 0;
        if (text[start] == '+')
            ++start;
        // from_chars accepts no plus sign or blanks, hence the skip above. When parsing fails or a
        // '.' follows the digits, the text is read again as a double and truncated, so "3.9" gives
        // 3, while "7 apples" gives 7 directly.
        const auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + text.size(), value);
        if (ec == std::errc() && (ptr == text.data() + text.size() || *ptr != '.'))
            return value;
        return static_cast<std::int64_t>(leadingNumber(text));
    }
    case Type::Date: return std::get<OVDate>(myValue).totalSeconds();
    default: return 0;
    }
}

double OVVariant::toDouble() const {
    switch (type()) {
    case Type::Double: return std::get<double>(myValue);
    case Type::String: return leadingNumber(std::get<std::string>(myValue));
    default: return static_cast<double>(toInt64());
    }
}

std::string OVVariant::toString() const {
    switch (type()) {
    case Type::Boolean: return std::get<bool>(myValue) ? "True" : "False";
    case Type::Integer: return std::to_string(std::get<std::int64_t>(myValue));
    case Type::Double: return formatDouble(std::get<double>(myValue));
    case Type::String: return std::get<std::string>(myValue);
    case Type::Date: return std::get<OVDate>(myValue).sqlDateTime();
    default: return {};
    }
}

OVDate OVVariant::toDate() const {
    if (type() == Type::Date)
        return std::get<OVDate>(myValue);
    if (type() == Type::String)
        return OVDate::fromSql(std::get<std::string>(myValue));
    return OVDate(QDateTime());
}

OVObjectPtr OVVariant::toObject() const {
    if (type() == Type::Object)
        return std::get<OVObjectPtr>(myValue);
    return nullptr;
}

bool operator==(const OVVariant& a, const OVVariant& b) {
    // Two integers compare exactly and a mixed pair compares as doubles, so 2 equals 2.0; other
    // pairs compare by the held alternative, so the text "2" differs from the integer 2.
    if (a.isNumeric() && b.isNumeric()) {
        if (a.type() == OVVariant::Type::Integer && b.type() == OVVariant::Type::Integer)
            return a.toInt64() == b.toInt64();
        return a.toDouble() == b.toDouble();
    }
    return a.myValue == b.myValue;
}
