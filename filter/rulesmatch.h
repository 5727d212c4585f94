// Filter layer: how one rule condition compares a value of a message with its text.
//
// A matcher is made once per condition text and operator and then used for every message, so
// the folded comparison text and the compiled expression are prepared once, not per message.
#pragma once

#include "core/regex.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The operators, as stored in the "operator" column.
namespace RuleOperator {
enum : int {
    Is = 1,
    IsNot = 2,
    Contains = 3,
    DoesNotContain = 4,
    EndsWith = 5,
    StartsWith = 6,
    MatchesRegEx = 7,
};
} // namespace RuleOperator

class RuleMatcher {
public:
    // What a user's expression may spend on one message, over all the values of its condition:
    // enough for ordinary expressions over large bodies, small enough that a runaway one ends
    // quickly and holds at most a few megabytes while it runs.
    static constexpr OVRegexLimits kBudget{.steps = 5'000'000, .depth = 10'000, .heapKiB = 4096};

    RuleMatcher(std::string comparison, int op);

    [[nodiscard]] const std::string& comparison() const noexcept { return myComparison; }
    [[nodiscard]] int op() const noexcept { return myOperator; }

    // Whether the value satisfies the condition. Operators 1 to 6 ignore case (Unicode case
    // folding for valid UTF-8, ASCII letters only otherwise); 7 searches with the expression's
    // default options, within the whole budget; any other operator never matches. Raises
    // OVRegexError for an invalid expression or a search that runs out of its budget.
    [[nodiscard]] bool matches(std::string_view value) const;
    // Whether any of the values satisfies the condition, tested in order. The values share one
    // budget: each search gets an equal part of its steps.
    [[nodiscard]] bool matchesAny(const std::vector<std::string>& values) const;

    // The text in the form that case-blind comparisons use.
    [[nodiscard]] static std::string foldCase(std::string_view text);

private:
    [[nodiscard]] bool matches(std::string_view value, const OVRegexLimits& budget) const;
    [[nodiscard]] bool matchesFolded(const std::string& value) const;
    [[nodiscard]] bool matchesPattern(std::string_view value, const OVRegexLimits& budget) const;
    // The expression compiled in UTF-8 or byte mode, compiled on first use and kept.
    [[nodiscard]] std::shared_ptr<const OVRegex> regex(bool utf) const;

    std::string myComparison;
    int myOperator;
    std::string myFolded;
    bool myComparisonIsUtf8;
    mutable std::mutex myRegexLock; // guards myRegex
    mutable std::shared_ptr<const OVRegex> myRegex[2];
};
