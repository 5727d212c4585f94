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
    runaway.setMatchLimit(10000);
    EXPECT_THROW((void)runaway.matches(std::string(40, 'a') + "b"), OVRegexError);
    // In UTF mode invalid UTF-8 is an error, not a silent mismatch.
    EXPECT_THROW((void)OVRegex(".", OVRegex::Utf).matches("\xff"), OVRegexError);
}

} // namespace
