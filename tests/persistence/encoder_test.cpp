/*
 * Checks the null and newline encoders by round trip: encoding must give the exact stored form,
 * and decoding that form must give the text back. Stored text whose header does not fit its body
 * decodes to itself unchanged.
 */
#include "persistence/newlineencoder.h"
#include "persistence/nullencoder.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

TEST(NullEncoder, EncodesNulBytesAndTextThatLooksEncoded) {
    struct Case {
        std::string text;
        std::string stored;
    };
    // Text with a NUL gets a header line, the 1-based position of each NUL (2 and 4 for a\0b\0), a
    // blank line, and then the body with each NUL replaced by x. Text that already begins with the
    // header gets an empty position list so it decodes back to itself.
    const Case cases[] = {
        {"plain", "plain"},
        {"a\0b\0"s, "OVNULLENCODER_START\n2\n4\n\naxbx"},
        {"OVNULLENCODER_START\nbody", "OVNULLENCODER_START\n\nOVNULLENCODER_START\nbody"},
        {""s, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OVNullEncoder::nullEncode(c.text), c.stored);
        EXPECT_EQ(OVNullEncoder::nullDecode(c.stored), c.text);
    }
}

TEST(NullEncoder, TextWhoseHeaderDoesNotFitIsLeftAlone) {
    // None of these headers fits its body: 9 is past a three-byte body, 2 points at b rather than
    // x, one has no blank line, and one has a non-numeric position.
    for (const std::string text :
         {"OVNULLENCODER_START\n9\n\nabc", "OVNULLENCODER_START\n2\n\nabc",
          "ovnullencoder_start\nno separator", "OVNULLENCODER_START\nx\n\nabc"})
        EXPECT_EQ(OVNullEncoder::nullDecode(text), text) << text;
    // The header matches without case, so a lowercase header with a fitting position is decoded.
    EXPECT_EQ(OVNullEncoder::nullDecode("ovnullencoder_start\n1\n\nxy"), "\0y"s);
}

TEST(NewlineEncoder, EncodesLineEndsAndTextThatLooksEncoded) {
    struct Case {
        std::string text;
        std::string stored;
    };
    // The same scheme uses dashes in place of line breaks. "a--b" has no newline and no header, so
    // its double dash is stored as it is.
    const Case cases[] = {
        {"plain", "plain"},
        {"a\nb\n", "OVNEWLINEENCODER_START-2-4--axbx"},
        {"OVNEWLINEENCODER_START-x", "OVNEWLINEENCODER_START--OVNEWLINEENCODER_START-x"},
        {"a--b", "a--b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OVNewlineEncoder::newlineEncode(c.text), c.stored);
        EXPECT_EQ(OVNewlineEncoder::newlineDecode(c.stored), c.text);
    }
    for (const std::string text : {"OVNEWLINEENCODER_START-7--ab", "OVNEWLINEENCODER_START-1-",
                                   "OVNEWLINEENCODER_START-1--ab"})
        EXPECT_EQ(OVNewlineEncoder::newlineDecode(text), text) << text;
}
