#include "model/messageheaders.h"

#include <gtest/gtest.h>

using namespace MessageHeaders;

namespace {

TEST(MessageHeaders, SplitsTheSourceAtTheFirstBlankLine) {
    const SplitSource whole = splitMessageSource("Subject: x\r\nTo: y\r\n\r\nline 1\r\n\r\nline 2");
    EXPECT_EQ(whole.headers, "Subject: x\r\nTo: y");
    EXPECT_EQ(whole.body, "line 1\r\n\r\nline 2");

    // Without a blank line the whole source is the header block and the body is empty.
    const SplitSource headersOnly = splitMessageSource("Subject: x\r\nTo: y\r\n");
    EXPECT_EQ(headersOnly.headers, "Subject: x\r\nTo: y\r\n");
    EXPECT_EQ(headersOnly.body, "");
}

TEST(MessageHeaders, UnfoldsTheFirstMatchingField) {
    struct Case {
        const char* name;
        const char* headers;
        const char* value;
    };
    const Case cases[] = {
        // A continuation with a blank and one with a TAB join with single blanks.
        {"Subject", "From: a@b\r\nSubject: a\r\n b\r\n\tc\r\nTo: x", "a b c"},
        {"subject", "SUBJECT:   padded value  \r\nTo: x", "padded value"},
        {"Subject", "Subject: first\r\nSubject: second", "first"},
        {"Subject", "X-Subject: not this\r\nSubject: this", "this"},
        {"Subject", "Received: from x\r\n Subject: folded into Received\r\nTo: y", ""},
        {"Subject", "Subject: Re: colon inside", "Re: colon inside"},
        {"Subject", "Subject:\r\n\tonly continued", " only continued"},
        {"Subject", "To: x", ""},
        {"Subject", "", ""},
        // Bare LF line ends read like CR LF ones.
        {"Subject", "To: x\nSubject: a\n  b\nFrom: y", "a b"},
        // Encoded words are the caller's to decode.
        {"Subject", "Subject: =?utf-8?q?caf=C3=A9?=", "=?utf-8?q?caf=C3=A9?="},
    };
    for (const Case& c : cases)
        EXPECT_EQ(unfoldHeaderField(c.name, c.headers), c.value) << c.headers;
}

TEST(MessageHeaders, ReportHeadersCarryTheStatusAndEachResult) {
    EXPECT_EQ(XHeaders("", false, false), "X-Kestrix-Status: nonspam");
    EXPECT_EQ(XHeaders("", true, false), "X-Kestrix-Status: spam");
    EXPECT_EQ(XHeaders("", true, true), "X-Kestrix-Status: unfiltered");
    // Only lines that are a name and a description separated by one TAB give a result line.
    EXPECT_EQ(
        XHeaders("Bayesian\tScore 97\nno tab here\nRules\tMatched \"x\"\na\tb\tc\n", true, false),
        "X-Kestrix-Status: spam\r\n"
        "X-Kestrix-Result: Bayesian: Score 97\r\n"
        "X-Kestrix-Result: Rules: Matched \"x\"");
}

TEST(MessageHeaders, WholeTextWithAndWithoutReportHeaders) {
    EXPECT_EQ(RFC822("A: 1\r\nB: 2", "body\r\n"), "A: 1\r\nB: 2\r\n\r\nbody\r\n");
    EXPECT_EQ(RFC822("A: 1", "body", "X-Kestrix-Status: spam"),
              "A: 1\r\nX-Kestrix-Status: spam\r\n\r\nbody");
    EXPECT_EQ(RFC822("A: 1", ""), "A: 1\r\n\r\n");
}

TEST(MessageHeaders, PreviewGivesTheHeadAndTheFirstLines) {
    const std::string body = "  one\r\ntwo\r\nthree\r\nfour";
    EXPECT_EQ(Preview("A: 1", body, 2), "A: 1\r\n\r\none\r\ntwo");
    EXPECT_EQ(Preview("A: 1", body, 0), "A: 1\r\n\r\n");
    EXPECT_EQ(Preview("A: 1", body, 99), "A: 1\r\n\r\none\r\ntwo\r\nthree\r\nfour");
    EXPECT_EQ(Preview("A: 1\r\n", body, 1, "X-Kestrix-Status: nonspam"),
              "A: 1\r\nX-Kestrix-Status: nonspam\r\n\r\none");
}

} // namespace
