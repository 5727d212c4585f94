// Core layer: the dictionary of named values carried by events, exceptions and models.
// Keys keep the order in which they were first added and compare without regard to ASCII case;
// a key keeps the spelling it was first stored with.
#pragma once

#include "core/asciicase.h"
#include "core/variant.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class OVDictionary {
public:
    [[nodiscard]] bool hasKey(std::string_view key) const;
    // The value stored under the key, or the fallback (null by default) when there is none.
    [[nodiscard]] OVVariant value(std::string_view key, const OVVariant& fallback = {}) const;
    void setValue(std::string_view key, OVVariant value);
    void remove(std::string_view key);
    void clear();

    [[nodiscard]] std::size_t count() const noexcept { return myEntries.size(); }
    [[nodiscard]] bool isEmpty() const noexcept { return myEntries.empty(); }
    [[nodiscard]] const std::string& keyAt(std::size_t index) const { return myEntries.at(index).first; }
    [[nodiscard]] const OVVariant& valueAt(std::size_t index) const { return myEntries.at(index).second; }
    [[nodiscard]] std::vector<std::string> keys() const;

    using Entry = std::pair<std::string, OVVariant>;
    [[nodiscard]] auto begin() const { return myEntries.begin(); }
    [[nodiscard]] auto end() const { return myEntries.end(); }

private:
    [[nodiscard]] const Entry* find(std::string_view key) const;

    std::vector<Entry> myEntries;
    std::unordered_map<std::string, std::size_t, OVAsciiCase::Hash, OVAsciiCase::Equal> myIndex;
};
