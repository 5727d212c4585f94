/*
 * Tests the StringGlobals text helpers. They cover DecodeField's handling of MIME encoded words in
 * header text, the quoted-printable style EqHex, charset conversion with TextConvert, and small
 * slicing, quoting and splitting helpers. Each test is a table of inputs and expected outputs
 * compared one by one.
 */
#include "core/exceptions.h"
#include "core/regex.h"
#include "core/text.h"

#include <gtest/gtest.h>

using namespace StringGlobals;

namespace {

struct Case {
    std::string in;
    std::string out;
};

TEST(DecodeField, EncodedWords) {
    // Whitespace between two adjacent words is kept, and the second word's underscore becomes a
    // space. That is why "café" and "_ok" join with two spaces.
    const Case cases[] = {
        {"=?ISO-8859-1?Q?caf=E9_au_lait?=", "caf\xC3\xA9 au lait"},
        {"=?iso-8859-1?q?=E9t=E9?=", "\xC3\xA9t\xC3\xA9"}, // payload opens with "="
        {"=?UTF-8?B?w6l0w6k=?=", "\xC3\xA9t\xC3\xA9"},
        {"=?utf-8?b?SGVsbG8gV29ybGQ=?=", "Hello World"},
        {"=?ISO-8859-1?B?6Q==?=", "\xC3\xA9"},
        {"=?UTF-8*en?Q?caf=C3=A9?=", "caf\xC3\xA9"}, // language suffix
        {"=?ISO-2022-JP?B?GyRCJEokcxsoQg==?=", "\xE3\x81\xAA\xE3\x82\x93"},
        {"Re: =?UTF-8?Q?caf=C3=A9?= =?UTF-8?Q?_ok?= end", "Re: caf\xC3\xA9  ok end"},
        {"=?UTF-8?Q?a=FFb?=", "a\xEF\xBF\xBD"
                              "b"},                        // invalid UTF-8 marked
        {"=?x-unknown?Q?caf=E9?=", "caf\xE9"},             // unknown charset: bytes unchanged
        {"=?../../gconv?Q?caf=E9?=", "caf\xE9"},           // not a charset name
        {"=?UTF-8?X?raw?=", "raw"},                        // unknown encoding: payload as is
        {"price =?ISO-8859-1?Q?5=e9?= x", "price 5=e9 x"}, // lower-case hex stays
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeField(c.in), c.out) << c.in;
}

TEST(DecodeField, LeavesMalformedWordsAlone) {
    const std::string unchanged[] = {
        "plain text",          "", "a =? b",
        "=?UTF-8?hello?=",     // two fields
        "=?ISO-8859-1?Q?= ok", // two fields, no end
        "=?UTF-8?Q?abc",       // no "?="
        "=?UTF-8?Q?\?=",       // empty payload
        "=??Q?abc?=",          // empty charset
        "=?UTF-8?B?====?=",    // decodes to nothing
        "=?UTF-8?Q?a?b?=",     // four fields
    };
    // Each input must come back byte for byte, the empty string included.
    for (const auto& text : unchanged)
        EXPECT_EQ(DecodeField(text), text) << text;
}

TEST(DecodeField, DecodesTenWordsAndKeepsTheRestAsItStands) {
    std::string header = "Subject:";
    std::string expected = "Subject:";
    // Twelve words are built. Only the first ten are expected decoded, while words 11 and 12 stay
    // in encoded form.
    for (int i = 1; i <= 12; ++i) {
        const std::string word = "=?UTF-8?Q?w" + std::to_string(i) + "?=";
        header += " " + word;
        expected += " " + (i <= 10 ? "w" + std::to_string(i) : word);
    }
    EXPECT_EQ(DecodeField(header), expected);
}

TEST(TextHelpers, EqHex) {
    // Only an '=' followed by two upper-case hex digits decodes. In "==41" the first '=' stays
    // because "=4" is not such a pair, and then "=41" decodes to 'A'.
    const Case cases[] = {
        {"=41=42", "AB"}, {"a=3Db", "a=b"}, {"=e9", "=e9"}, {"=4", "=4"},
        {"=4G", "=4G"},   {"==41", "=A"},   {"=", "="},     {"caf=E9", "caf\xE9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EqHex(c.in), c.out) << c.in;
}

TEST(TextHelpers, TextConvert) {
    EXPECT_EQ(TextConvert("ISO-8859-1", "UTF-8", "caf\xE9"), "caf\xC3\xA9");
    EXPECT_EQ(TextConvert("UTF-8", "ISO-8859-1", "caf\xC3\xA9"), "caf\xE9");
    // An unknown charset returns the input bytes unchanged instead of failing.
    EXPECT_EQ(TextConvert("no-such-set", "UTF-8", "caf\xE9"), "caf\xE9");
    EXPECT_EQ(TextConvert("UTF-8", "UTF-8//TRANSLIT", "x"), "x");
    EXPECT_EQ(TextConvert("UTF-8", "UTF-8", ""), "");
    // The two-byte start of a three-byte sequence becomes one U+FFFD, encoded as EF BF BD.
    EXPECT_EQ(TextConvert("UTF-8", "UTF-8", "ab\xE2\x82"), "ab\xEF\xBF\xBD"); // cut off
    // Longer than one conversion buffer, growing on the way.
    const std::string latin(5000, '\xE9');
    std::string utf8;
    for (int i = 0; i < 5000; ++i)
        utf8 += "\xC3\xA9";
    // 5000 input bytes become 10000 output bytes.
    EXPECT_EQ(TextConvert("ISO-8859-1", "UTF-8", latin), utf8);
}

TEST(TextHelpers, AfterBeforeQuote) {
    // The marker is found regardless of case, and the text after its first occurrence is returned.
    EXPECT_EQ(GetAfter("Content-Type: text/plain", "content-type: "), "text/plain");
    EXPECT_EQ(GetAfter("a=b=c", "="), "b=c");
    EXPECT_EQ(GetAfter("abc", "x"), "");
    EXPECT_EQ(GetBefore("user%server", "%"), "user");
    EXPECT_EQ(GetBefore("abc", "x"), "");
    // Inner quotes are not escaped; the text is only wrapped.
    EXPECT_EQ(Quote("say \"hi\""), "\"say \"hi\"\"");
    EXPECT_EQ(Quote(""), "\"\"");
    EXPECT_EQ(CRLF(), "\r\n");
}

TEST(TextHelpers, Split) {
    using Pieces = std::vector<std::string>;
    // A run of spaces, tabs or CR LF splits once, but whitespace at either end leaves an empty
    // piece. Empty text gives no pieces.
    const std::pair<std::string, Pieces> cases[] = {
        {"two   words", {"two", "words"}},
        {" lead", {"", "lead"}},
        {"trail\t", {"trail", ""}},
        {"", {}},
        {"one", {"one"}},
        {"a\r\nb c", {"a", "b", "c"}},
    };
    for (const auto& [text, pieces] : cases)
        EXPECT_EQ(splitOnWhitespace(text), pieces) << text;
    EXPECT_EQ(split("a,,b", OVRegex(",")), (Pieces{"a", "", "b"}));
    // A separator that can match empty text is refused by a precondition.
    EXPECT_THROW((void)split("abc", OVRegex("x*")), PreconditionException);
}

} // namespace
