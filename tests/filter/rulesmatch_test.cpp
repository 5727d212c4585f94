#include "core/exceptions.h"
#include "filter/rulesmatch.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    int op;
    const char* comparison;
    const char* value;
    bool matches;
};

} // namespace

TEST(RuleMatcher, EachOperatorComparesAsItsLabelSays) {
    namespace Op = RuleOperator;
    const Case cases[] = {
        {Op::Is, "Cheap Pills", "cheap pills", true},
        {Op::Is, "cheap", "cheap pills", false},
        {Op::IsNot, "cheap", "CHEAP", false},
        {Op::IsNot, "cheap", "cheap pills", true},
        {Op::IsNot, "cheap", "", true},
        {Op::Contains, "viagra", "Buy VIAGRA now", true},
        {Op::Contains, "viagra", "Buy via gra", false},
        {Op::DoesNotContain, "viagra", "Buy VIAGRA now", false},
        {Op::DoesNotContain, "viagra", "hello", true},
        {Op::EndsWith, ".RU", "spam@mail.ru", true},
        {Op::EndsWith, ".ru", "spam@mail.ru.com", false},
        {Op::EndsWith, "longer than the value", "value", false},
        {Op::StartsWith, "[SPAM]", "[spam] offer", true},
        {Op::StartsWith, "[SPAM]", "Re: [spam] offer", false},
        // Letters beyond ASCII fold too when both sides are UTF-8.
        {Op::Is, "\xc3\x89T\xc3\x89", "\xc3\xa9t\xc3\xa9", true},
        {Op::Contains, "\xc3\x84RGER", "viel \xc3\xa4rger", true},
        // Raw 8-bit text (not UTF-8) still folds its ASCII letters and keeps its other bytes.
        {Op::Contains, "offer", "Caf\xe9 OFFER", true},
        {Op::Is, "caf\xe9", "CAF\xe9", true},
        {Op::Is, "caf\xe8", "caf\xe9", false},
        // The expression runs with its default options: case matters unless it asks otherwise.
        {Op::MatchesRegEx, "v[i1]agra", "buy v1agra", true},
        {Op::MatchesRegEx, "v[i1]agra", "buy VIAGRA", false},
        {Op::MatchesRegEx, "(?i)v[i1]agra", "buy VIAGRA", true},
        {Op::MatchesRegEx, "^\\d+$", "12345", true},
        // One character in UTF-8 mode, two bytes in byte mode.
        {Op::MatchesRegEx, "^.$", "\xc3\xa9", true},
        {Op::MatchesRegEx, "^..$", "\xe9x", true},
        {Op::MatchesRegEx, "caf\\xe9", "caf\xe9", true},
        // Unknown operators never match.
        {0, "x", "x", false},
        {8, "x", "x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RuleMatcher(c.comparison, c.op).matches(c.value), c.matches)
            << c.op << " '" << c.comparison << "' '" << c.value << "'";
}

TEST(RuleMatcher, AnInvalidExpressionRaisesEveryTime) {
    const RuleMatcher matcher("([unclosed", RuleOperator::MatchesRegEx);
    EXPECT_THROW((void)matcher.matches("anything"), OVRegexError);
    EXPECT_THROW((void)matcher.matches("anything else"), OVRegexError);
}

TEST(RuleMatcher, AnExpressionHoldsAtMostAFewMegabytesWhileItSearches) {
    // Unbounded, this takes hundreds of megabytes of backtracking points on a 2 MB body.
    const RuleMatcher matcher("(.)*c", RuleOperator::MatchesRegEx);
    try {
        (void)matcher.matches("c" + std::string(2 * 1024 * 1024, 'a'));
        ADD_FAILURE() << "the search ran to its end";
    } catch (const OVRegexError& error) {
        EXPECT_NE(std::string(error.what()).find("depth limit"), std::string::npos) << error.what();
    }
}

TEST(RuleMatcher, TheValuesOfOneConditionShareOneBudget) {
    // About 130,000 steps each: well within the budget once, far beyond it 200 times.
    const std::string link = "http://x.example/" + std::string(16, 'a') + "!";
    const RuleMatcher matcher("(a+)+$", RuleOperator::MatchesRegEx);
    EXPECT_FALSE(matcher.matchesAny({link}));
    EXPECT_THROW((void)matcher.matchesAny(std::vector<std::string>(200, link)), OVRegexError);
}

TEST(RuleMatcher, ARunawayExpressionStopsAtItsLimitInEitherMode) {
    // Nested quantifiers over a long run that cannot match: without a limit this backtracks
    // about 2^60 times.
    const std::string ascii = std::string(60, 'a') + "!";
    const std::string utf8 = std::string(60, 'a') + "\xc3\xa9";
    const RuleMatcher matcher("^(a+)+$", RuleOperator::MatchesRegEx);
    EXPECT_THROW((void)matcher.matches(ascii), OVRegexError);
    EXPECT_THROW((void)matcher.matches(utf8), OVRegexError);
    EXPECT_THROW((void)matcher.matches(ascii + "\xff"), OVRegexError);
    // The same expression on a subject it can match at once is fine.
    EXPECT_TRUE(matcher.matches(std::string(60, 'a')));
}
