#include "core/exceptions.h"
#include "core/regex.h"

#include <gtest/gtest.h>

namespace {

TEST(OVRegex, FindsGroupsByByteOffsets) {
    const OVRegex words("([^ ]+) ?");
    const std::string text = "caf\xc3\xa9 au lait";
    OVRegexMatch match;
    ASSERT_TRUE(words.search(text, 0, match));
    EXPECT_EQ(match.group(1), "caf\xc3\xa9");
    EXPECT_EQ(match.end(), 6u); // bytes, not characters
    ASSERT_TRUE(words.search(text, match.end(), match));
    EXPECT_EQ(match.group(1), "au");
    EXPECT_FALSE(OVRegex("(x)?y").search("y")->hasGroup(1));
    EXPECT_FALSE(words.search(text, text.size() + 1).has_value());
}

TEST(OVRegex, OptionsAndReplacement) {
    EXPECT_TRUE(OVRegex("HELLO", OVRegex::Caseless).matches("say hello"));
    EXPECT_FALSE(OVRegex("a.b").matches("a\nb"));
    EXPECT_TRUE(OVRegex("a.b", OVRegex::DotAll).matches("a\nb"));
    EXPECT_TRUE(OVRegex("\\w\\w", OVRegex::None).matches("ab"));
    EXPECT_EQ(OVRegex("<[^>]*>").replaceAll("<b>bold</b> text", ""), "bold text");
    EXPECT_EQ(OVRegex("(\\d+)").replaceAll(std::string(300, '7') + "x", "<$1>"),
              "<" + std::string(300, '7') + ">x");
}

TEST(OVRegex, BadPatternsAndRunawayMatchesRaise) {
    EXPECT_THROW(OVRegex("(unclosed"), OVRegexError);
    OVRegex runaway("(a+)+$");
    runaway.setLimits({.steps = 10000, .depth = 10000, .heapKiB = 1024});
    EXPECT_THROW((void)runaway.matches(std::string(40, 'a') + "b"), OVRegexError);
    // In UTF mode invalid UTF-8 is an error, not a silent mismatch.
    EXPECT_THROW((void)OVRegex(".", OVRegex::Utf).matches("\xff"), OVRegexError);
}

TEST(OVRegex, PathologicalSearchesStopAtTheBoundTheyReach) {
    const OVRegexLimits limits{.steps = 5'000'000, .depth = 10'000, .heapKiB = 4096};
    // The "c" lets the search begin; it then backtracks over the whole run.
    const std::string longRun = "c" + std::string(2 * 1024 * 1024, 'a');
    // Each capture group adds to the memory of every backtracking point.
    const std::string manyGroups = std::string(40, '(') + "." + std::string(40, ')') + "*c";
    struct Case {
        std::string pattern;
        std::string subject;
        const char* bound; // the words of PCRE2's error
    };
    const Case cases[] = {
        {"(.)*c", longRun, "depth limit"},
        {manyGroups, longRun, "heap limit"},
        {"(a+)+$", std::string(40, 'a') + "b", "match limit"},
    };
    for (const Case& c : cases) {
        for (const std::uint32_t options : {OVRegex::None, OVRegex::Utf}) {
            const OVRegex regex(c.pattern, options);
            OVRegexMatch match;
            try {
                (void)regex.search(c.subject, 0, match, limits);
                ADD_FAILURE() << c.pattern << " ran to its end";
            } catch (const OVRegexError& error) {
                EXPECT_NE(std::string(error.what()).find(c.bound), std::string::npos)
                    << c.pattern << ": " << error.what();
            }
        }
    }
    // Bounds belong to the search: the same expression without them runs to its end.
    EXPECT_FALSE(OVRegex("(a+)+$").matches(std::string(16, 'a') + "b"));
}

TEST(OVRegex, ADeepSearchThatOutgrowsTheJitStackIsFinishedByTheInterpreter) {
    // One backtracking point per character: far deeper than JIT code's own small stack.
    const std::string subject = std::string(50'000, 'a') + "c";
    const OVRegex regex("(.)*c");
    const auto match = regex.search(subject);
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->end(), subject.size());
}

} // namespace
