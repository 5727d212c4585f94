// Core layer: the variant value that events, dictionaries, settings and records carry.
// Holds nothing (null), a boolean, a 64-bit integer, a double, UTF-8 text, a date or a shared
// object; converts between them the way stored settings expect ("1" reads as true, 2 as "2").
#pragma once

#include "core/date.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

// Base of every object a variant can hold (records, exceptions, sockets' wrappers, ...).
class OVObject {
public:
    virtual ~OVObject() = default;
};
using OVObjectPtr = std::shared_ptr<OVObject>;

class OVVariant {
public:
    enum class Type { Null, Boolean, Integer, Double, String, Date, Object };

    OVVariant() = default;
    OVVariant(std::nullptr_t) {}
    OVVariant(bool value) : myValue(value) {}
    OVVariant(int value) : myValue(std::int64_t{value}) {}
    OVVariant(long value) : myValue(std::int64_t{value}) {}
    OVVariant(long long value) : myValue(std::int64_t{value}) {}
    OVVariant(unsigned value) : myValue(std::int64_t{value}) {}
    OVVariant(double value) : myValue(value) {}
    OVVariant(const char* value) : myValue(std::string(value)) {}
    OVVariant(std::string_view value) : myValue(std::string(value)) {}
    OVVariant(std::string value) : myValue(std::move(value)) {}
    OVVariant(const OVDate& value) : myValue(value) {}
    template <typename T>
        requires std::is_base_of_v<OVObject, T>
    OVVariant(std::shared_ptr<T> value) : myValue(OVObjectPtr(std::move(value))) {}

    [[nodiscard]] Type type() const noexcept { return static_cast<Type>(myValue.index()); }
    [[nodiscard]] bool isNull() const noexcept { return type() == Type::Null; }
    [[nodiscard]] bool isNumeric() const noexcept {
        return type() == Type::Integer || type() == Type::Double;
    }

    // Conversions never throw: a value that does not convert gives false, 0, "" or null.
    [[nodiscard]] bool toBool() const;
    [[nodiscard]] std::int64_t toInt64() const;
    [[nodiscard]] int toInt() const { return static_cast<int>(toInt64()); }
    [[nodiscard]] double toDouble() const;
    [[nodiscard]] std::string toString() const;
    [[nodiscard]] OVDate toDate() const; // an invalid date when not convertible
    [[nodiscard]] OVObjectPtr toObject() const;
    template <typename T>
    [[nodiscard]] std::shared_ptr<T> toObject() const {
        return std::dynamic_pointer_cast<T>(toObject());
    }

    // Same type and value; integers and doubles compare by value, text exactly.
    friend bool operator==(const OVVariant& a, const OVVariant& b);

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, OVDate, OVObjectPtr>
        myValue;
};
