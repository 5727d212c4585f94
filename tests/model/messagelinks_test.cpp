/*
 * Checks how links and domains are pulled from message text. Decode undoes percent escapes and
 * then equals escapes. MessageURLs collects each link from the raw and the decoded text, both as
 * written and decoded. MessageDomains takes domains from the links first, then from the two texts.
 * A randomized test checks both extractors against a plain left-to-right search with the same
 * patterns, and a long-input test checks that they finish on multi-megabyte runs.
 */
#include "core/exceptions.h"
#include "core/regex.h"
#include "model/messagelinks.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Returns the set's entries in the order the set keeps them, so a whole result can be compared
// with one expected vector.
std::vector<std::string> values(const MessageTextSet& set) {
    return set.values();
}

TEST(MessageURLs, DecodesPercentAndEqualsEscapes) {
    struct Case {
        const char* url;
        const char* decoded;
    };
    const Case cases[] = {
        {"http://x.com/%41b", "http://x.com/Ab"},
        {"http://x.com/%4a%4A", "http://x.com/JJ"},
        {"  http://x.com/a  ", "http://x.com/a"},
        // Byte values are taken in ascending order: "%25" first makes "%41", decoded later;
        // "%20" was already passed when "%2520" turned into it.
        {"http://x.com/%2541", "http://x.com/A"},
        {"http://x.com/%2520", "http://x.com/%20"},
        // "%" escapes first, then "=" escapes (quoted-printable links).
        {"http://x.com/?a=3Db", "http://x.com/?a=b"},
        {"http://x.com/%3D41", "http://x.com/A"},
        {"http://x.com/%zz%4", "http://x.com/%zz%4"},
        {"http://x.com/%", "http://x.com/%"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MessageURLs::Decode(c.url), c.decoded) << c.url;
}

TEST(MessageURLs, FindsLinksAsWrittenAndDecoded) {
    const MessageURLs urls("To: a\r\n\r\nSee <http://example.com/%41bc> and\r\n"
                           "HTTP://EXAMPLE.COM/%41BC or ftp://files.example.org/pub/. Done\r\n"
                           "mailto:x@y.com nothing://",
                           "Decoded: https://q.example.net/p?x=3D1&");
    // Each link appears as written and then decoded. The upper-case repeat adds no entry. The ftp
    // link loses its trailing slash and period. The mailto address and the scheme with nothing
    // after it give no link.
    EXPECT_EQ(values(urls), (std::vector<std::string>{
                                "http://example.com/%41bc", "http://example.com/Abc",
                                "ftp://files.example.org/pub", "https://q.example.net/p?x=3D1&",
                                "https://q.example.net/p?x=1&"}));
    EXPECT_EQ(urls.Count(), 5);
    EXPECT_EQ(urls.Value(1), "http://example.com/Abc");
    // Value counts from zero, so with five links index 5 is past the end and throws.
    EXPECT_THROW((void)urls.Value(5), OVKeyNotFoundError);
    EXPECT_EQ(MessageURLs("a http://a.b/c b http://d.e/f", "").join(" | "),
              "http://a.b/c | http://d.e/f");
}

TEST(MessageDomains, FindsDomainsOfLinksThenTextInOrder) {
    const MessageURLs urls("http://www.shop-example.com/x", "");
    const MessageDomains domains(urls,
                                 "mail.example.co.uk ab.com food.community stuff.info "
                                 "SHOP-EXAMPLE.COM x.biz abcd.xyz",
                                 "last.example.org");
    // Link domains come first. From the text, a host drops its first label: mail.example.co.uk
    // gives example.co.uk and food.community gives food.com. The upper-case repeat adds nothing,
    // and ab.com, x.biz and abcd.xyz give no domain.
    EXPECT_EQ(values(domains), (std::vector<std::string>{"shop-example.com", "example.co.uk",
                                                         "food.com", "stuff.info", "example.org"}));
}

// The linear search must find exactly what the plain left-to-right search of the expression
// finds. Random texts over the characters that matter exercise runs, separators and ends.
std::vector<std::string> plainMatches(const OVRegex& expression, const std::string& text) {
    std::vector<std::string> out;
    OVRegexMatch match;
    // After an empty match the search resumes one character later, so it cannot stay on the same
    // empty spot. Otherwise it resumes at the match end, so matches never overlap.
    for (std::size_t at = 0; at <= text.size() && expression.search(text, at, match);) {
        out.emplace_back(match.group());
        at = match.end() > match.start() ? match.end() : match.end() + 1;
    }
    return out;
}

TEST(MessageLinks, LinearSearchFindsWhatTheExpressionFinds) {
    const OVRegex urlExpression{std::string(MessageURLs::kPattern)};
    const OVRegex domainExpression{std::string(MessageDomains::kPattern)};
    const std::string alphabet = "ab_-:/.%=#?&<> \"\r\n3DcomuskN";
    // The fixed seed makes every run test the same 20000 texts, so a failure can be repeated from
    // the printed text.
    std::mt19937 random(12345);
    for (int round = 0; round < 20000; ++round) {
        std::string text(random() % 60, ' ');
        for (char& c : text)
            c = alphabet[random() % alphabet.size()];
        MessageTextSet expectedURLs;
        for (const std::string& url : plainMatches(urlExpression, text)) {
            expectedURLs.add(url);
            // Each link is added and then its decoded form, the order MessageURLs is expected to
            // keep; a decoded form equal to the link adds nothing.
            expectedURLs.add(MessageURLs::Decode(url));
        }
        ASSERT_EQ(MessageURLs(text, "").values(), expectedURLs.values()) << text;
        MessageTextSet expectedDomains;
        for (const std::string& domain : plainMatches(domainExpression, text))
            expectedDomains.add(domain);
        // The MessageURLs here is empty, so only the text supplies domains.
        ASSERT_EQ(MessageDomains(MessageURLs(), text, "").values(), expectedDomains.values())
            << text;
    }
}

TEST(MessageLinks, LongRunsStayLinear) {
    // Quadratic searches would take minutes here.
    const std::string run(4 << 20, 'a');
    // Each run is 4 << 20 = 4194304 letters; neither text holds a link or a domain, so both counts
    // are zero.
    EXPECT_EQ(MessageURLs(run + ":/" + run + "." + run, "").Count(), 0);
    EXPECT_EQ(MessageDomains(MessageURLs(), run + "." + run, "").Count(), 0);
    // A link whose tail the expression must backtrack across for megabytes.
    const MessageURLs afterGiveUp("a://" + std::string(16 << 20, '/') + " http://b.c/d", "");
    EXPECT_EQ(afterGiveUp.values(), std::vector<std::string>{"http://b.c/d"});
}

} // namespace
