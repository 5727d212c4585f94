// Encoded words in Q form, where "_" and "=5F" must stay apart, and the bound on the "=?"
// openings of one value, which counts every opening, decodable or not.
#include "core/text.h"

#include <gtest/gtest.h>

#include <string>

using StringGlobals::DecodeField;

namespace {

TEST(EncodedWords, AnUnderscoreIsABlankAndAnEncodedUnderscoreStaysOne) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"=?UTF-8?Q?a_b=5Fc?=", "a b_c"},
        {"=?ISO-8859-1?Q?=5F_=5F?=", "_ _"},
        {"=?ISO-8859-1?Q?snake=5Fcase_name?=", "snake_case name"},
        {"=?UTF-8?Q?=5F=5F?=", "__"},
        {"=?UTF-8?q?__?=", "  "},
        {"=?UTF-8?B?X19f?=", "___"}, // B words have no blank shorthand
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeField(c.in), c.out) << c.in;
}

// "=?UTF-8?Q?" "?=" opens a word that is not one (its payload is empty) and holds no other "=?".
constexpr const char* kInvalid = "=?UTF-8?Q?\?=";

std::string word(int i) {
    return "=?UTF-8?Q?w" + std::to_string(i) + "?=";
}

TEST(EncodedWords, TheBoundCountsWordsThatDoNotDecode) {
    // Four invalid openings, then eight words: the ten openings end with the sixth word.
    std::string header = "Subject:";
    for (int i = 0; i < 4; ++i)
        header += std::string(" ") + kInvalid;
    for (int i = 1; i <= 8; ++i)
        header += " " + word(i);
    std::string expected = "Subject:";
    for (int i = 0; i < 4; ++i)
        expected += std::string(" ") + kInvalid;
    EXPECT_EQ(DecodeField(header), expected + " w1 w2 w3 w4 w5 w6 " + word(7) + " " + word(8));

    // Invalid openings between the words count where they stand.
    const std::string mixed = word(1) + kInvalid + word(2) + " " + kInvalid + kInvalid + kInvalid +
                              kInvalid + kInvalid + kInvalid + " " + word(3) + word(4);
    EXPECT_EQ(DecodeField(mixed), std::string("w1") + kInvalid + "w2 " + kInvalid + kInvalid +
                                      kInvalid + kInvalid + kInvalid + kInvalid + " w3" + word(4));
}

} // namespace
