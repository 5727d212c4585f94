#include "filter/rulesmatch.h"

#include "core/asciicase.h"

#include <QByteArrayView>
#include <QString>
#include <algorithm>

namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isUtf8(std::string_view text) {
    return QByteArrayView(text.data(), static_cast<qsizetype>(text.size())).isValidUtf8();
}

} // namespace

RuleMatcher::RuleMatcher(std::string comparison, int op)
    : myComparison(std::move(comparison)), myOperator(op), myFolded(foldCase(myComparison)),
      myComparisonIsUtf8(isUtf8(myComparison)) {}

std::string RuleMatcher::foldCase(std::string_view text) {
    // Text that is not UTF-8 (raw 8-bit mail) folds only its ASCII letters: its other bytes
    // have no known meaning and are compared as they are.
    if (isAscii(text) || !isUtf8(text))
        return OVAsciiCase::lowered(text);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
        .toCaseFolded()
        .toUtf8()
        .toStdString();
}

bool RuleMatcher::matches(std::string_view value) const {
    return matches(value, kBudget);
}

bool RuleMatcher::matchesAny(const std::vector<std::string>& values) const {
    // Steps cannot be counted after a search, so each value gets its equal part up front; depth
    // and memory bound each search, and the searches run one after another.
    OVRegexLimits share = kBudget;
    share.steps = std::max<std::uint32_t>(
        1, static_cast<std::uint32_t>(kBudget.steps / std::max<std::size_t>(1, values.size())));
    return std::any_of(values.begin(), values.end(),
                       [&](const std::string& value) { return matches(value, share); });
}

bool RuleMatcher::matches(std::string_view value, const OVRegexLimits& budget) const {
    if (myOperator == RuleOperator::MatchesRegEx)
        return matchesPattern(value, budget);
    if (myOperator < RuleOperator::Is || myOperator > RuleOperator::StartsWith)
        return false;
    return matchesFolded(foldCase(value));
}

bool RuleMatcher::matchesFolded(const std::string& value) const {
    switch (myOperator) {
    case RuleOperator::Is:
        return value == myFolded;
    case RuleOperator::IsNot:
        return value != myFolded;
    case RuleOperator::Contains:
        return value.find(myFolded) != std::string::npos;
    case RuleOperator::DoesNotContain:
        return value.find(myFolded) == std::string::npos;
    case RuleOperator::EndsWith:
        return value.ends_with(myFolded);
    case RuleOperator::StartsWith:
        return value.starts_with(myFolded);
    default:
        return false;
    }
}

bool RuleMatcher::matchesPattern(std::string_view value, const OVRegexLimits& budget) const {
    // UTF-8 mode only when both sides are UTF-8: PCRE2 refuses an invalid subject in that mode,
    // and raw 8-bit mail must still be searchable byte by byte.
    const bool utf = myComparisonIsUtf8 && isUtf8(value);
    OVRegexMatch match;
    return regex(utf)->search(value, 0, match, budget);
}

std::shared_ptr<const OVRegex> RuleMatcher::regex(bool utf) const {
    std::lock_guard guard(myRegexLock);
    auto& slot = myRegex[utf ? 1 : 0];
    if (!slot) {
        slot = std::make_shared<OVRegex>(myComparison, utf ? OVRegex::Utf : OVRegex::None);
    }
    return slot;
}
