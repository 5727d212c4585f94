// Core layer: iteration over the successive matches of a regular expression in a text.
// Typical use: while (!it.IsEmpty()) { use(it.Value()); it.MoveNext(); } — IsEmpty performs
// the search, so it is asked before every Value.
#pragma once

#include "core/regex.h"
#include "core/variant.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class ovIterator {
public:
    virtual ~ovIterator() = default;
    [[nodiscard]] virtual bool IsEmpty() = 0;
    virtual void MoveNext() = 0;
    [[nodiscard]] virtual OVVariant Value() const = 0;
};

class OVTextIterator : public ovIterator {
public:
    // The default pattern yields the blank-separated words of the text.
    static constexpr std::string_view kDefaultPattern = "([^ ]+) ?";

    explicit OVTextIterator(std::string text);
    // The current match points into the text held here, so the iterator stays where it is.
    OVTextIterator(const OVTextIterator&) = delete;
    OVTextIterator& operator=(const OVTextIterator&) = delete;

    // Searches from the current location; false when a match was found.
    [[nodiscard]] bool IsEmpty() override;
    void MoveNext() override;
    // Prefix + the match's first group (the whole match when the pattern has no group) +
    // Suffix; null before a successful IsEmpty.
    [[nodiscard]] OVVariant Value() const override;

    [[nodiscard]] const std::string& Pattern() const { return myRegex->pattern(); }
    void setPattern(std::string_view pattern);
    [[nodiscard]] std::uint32_t Options() const { return myRegex->options(); }
    void setOptions(std::uint32_t options);

    std::string Prefix;
    std::string Suffix;

private:
    std::unique_ptr<const OVRegex> myRegex;
    std::string myText;
    OVRegexMatch myCurrentMatch;
    bool myHasMatch = false;
    std::size_t myCurrentLocation = 0;
    std::size_t myNextLocation = 0;
};
