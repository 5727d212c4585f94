/*
 * Tests pulling e-mail addresses out of text, the second-level suffix check and its list, and
 * splitting an address into parts. ExtractAddresses returns views into the text and
 * ExtractAddressesArray returns copies; both are held to one case table. The array form is also
 * compared with a plain search of the same expression, which serves as the reference. Runs of
 * 50000 labels check that extraction still works where the plain expression would overflow its
 * stack.
 */
#include "core/regex.h"
#include "filter/addresses.h"
#include "filter/publicsuffixes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

using AddressUtilities::CheckTLD;
using AddressUtilities::ExtractAddresses;
using AddressUtilities::ExtractAddressesArray;
using AddressUtilities::GetAddressParts;
using Strings = std::vector<std::string>;

// The views point into the text, so a temporary text is refused at compile time.
template <typename Text> constexpr bool kExtractsFrom = requires(Text text) {
    // True when ExtractAddresses accepts an argument of that type; it is used only in the
    // static_asserts below.
    ExtractAddresses(std::forward<Text>(text));
};
static_assert(kExtractsFrom<const std::string&> && kExtractsFrom<std::string_view>);
// A std::string rvalue must be refused, so the returned views cannot outlive their text.
static_assert(!kExtractsFrom<std::string>);

Strings copied(const std::vector<std::string_view>& views) {
    // Owned copies of the views, so they can be compared with the expected strings.
    return {views.begin(), views.end()};
}

// The address expression run plainly, search after search: the reference that the two-step
// extraction must agree with on every text short enough for it.
Strings referenceAddresses(std::string_view text) {
    static const OVRegex expression(
        R"((\w+((-\w+)|(\.\w+))*)\@(\w+((\.|-)\w+)*)\.([a-zA-Z]{2,}|[0-9]+))");
    Strings found;
    OVRegexMatch match;
    // Each search starts where the previous match ended, so matches never overlap.
    for (std::size_t offset = 0; expression.search(text, offset, match); offset = match.end())
        found.emplace_back(match.group());
    return found;
}

struct ExtractionCase {
    std::string text;
    Strings addresses;
};

TEST(AddressUtilities, ExtractsAddressesInOrder) {
    const std::vector<ExtractionCase> cases = {
        {"Jane <jane@example.com>", {"jane@example.com"}},
        {R"("Doe, John" <John.Doe@Mail.Example.CO.UK>)", {"John.Doe@Mail.Example.CO.UK"}},
        {"a-b.c@x-y.example.org, Bob <bob@y.net>", {"a-b.c@x-y.example.org", "bob@y.net"}},
        {"first@one.com second@two.com", {"first@one.com", "second@two.com"}},
        // A numeric last label is an address here; the address import refuses it.
        {"root@10.0.0.1", {"root@10.0.0.1"}},
        {"user@localhost", {}},         // dotless host
        {"@example.com", {}},           // no local part
        {"a@b.c x@y.com", {"x@y.com"}}, // one-letter last label
        {"a@b.c@d.com", {"b.c@d.com"}}, // the host of a failed try is the next local part
        {"mail@example.com2go", {"mail@example.com"}},
        {"mail@example.c0m.org", {"mail@example.c0m.org"}},
        {"mail@example.c0m", {}},
        {"x.-a@b.com", {"a@b.com"}},
        {"a..b@x.com", {"b@x.com"}},
        {"a@b.com-x", {"a@b.com"}},
        {"caf\xc3\xa9@x.com", {}}, // bytes above ASCII are not word characters
        {"no address here", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        // Both forms must give the same addresses in the same order.
        EXPECT_EQ(copied(ExtractAddresses(c.text)), c.addresses) << c.text;
        EXPECT_EQ(ExtractAddressesArray(c.text), c.addresses) << c.text;
    }
}

TEST(AddressUtilities, ExtractionAgreesWithThePlainExpression) {
    // Texts near the edges: one-letter and digit labels, hyphens and dots next to each other,
    // chained "@", the separators of header lines, and an address over 600 characters long.
    const Strings texts = {
        "a@b.c x@y.com",
        "a@b.cc.com",
        "a@b.c.d.e.f",
        "a@b.c.d.e.12",
        "u@h.x1.y2.z",
        "-a@b.com.-c@d.org",
        "a@b.com.x@y.org",
        "a.b@c.d@e.f@g.hi",
        "x__y@a--b.cd",
        "x@a-.b.com y@a.-b.com z@a-b-.com",
        "to: a@b.com,c@d.com;e@f.com\r\ncc: g@h.com",
        "a.a.a.a.a@b-b-b.b.b.b.b",
        "1@2.3 4@5.66 7@8.x9",
        std::string(300, 'a') + "@" + std::string(300, 'b') + ".com",
    };
    for (const auto& text : texts)
        EXPECT_EQ(ExtractAddressesArray(text), referenceAddresses(text)) << text;
}

std::string labelRun(char letter, char separator, int labels) {
    // The run has labels letters and labels - 1 separators; labelRun('a', '.', 3) gives "a.a.a".
    std::string run(1, letter);
    for (int i = 1; i < labels; ++i)
        run += std::string{separator, letter};
    return run;
}

TEST(AddressUtilities, LongRunsOfLabelsAreExtractedWhole) {
    // Runs this long overflow the stack of the plain expression; every address must still be found.
    const std::string localPart = labelRun('a', '.', 50000);
    // A host of 50000 hyphen-joined labels, 99999 characters, before ".com".
    const std::string host = labelRun('b', '-', 50000) + ".com";
    EXPECT_EQ(ExtractAddressesArray(localPart + "@" + host), Strings{localPart + "@" + host});

    // Every label is one letter, so this host has no valid last label and only the later address
    // counts.
    const std::string noLastLabel = "x@" + labelRun('b', '.', 50000);
    EXPECT_EQ(ExtractAddressesArray(noLastLabel + " then y@z.org"), Strings{"y@z.org"});
    // A long local part followed by "@" and nothing else yields no address either.
    EXPECT_EQ(ExtractAddressesArray(labelRun('a', '.', 50000) + "@ then y@z.org"),
              Strings{"y@z.org"});
}

TEST(AddressUtilities, ChecksSecondLevelSuffixes) {
    // Matching ignores case; a trailing dot, a third label or a single label fails.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"co.uk", true},
        {"CO.UK", true},
        {"com.au", true},
        {"kyoto.jp", true},
        {"com.ac", true},
        {"e164.arpa", true},
        {"example.com", false},
        {"uk", false},
        {"", false},
        {"co.uk.", false},
        {"a.co.uk", false},
        {"co", false},
        {"\xe5\x85\xac\xe5\x8f\xb8.cn", true}, // the same suffix in UTF-8 and ...
        {"xn--55qx5d.cn", true},               // ... in its ASCII form
    };
    for (const auto& [suffix, listed] : cases)
        EXPECT_EQ(CheckTLD(suffix), listed) << suffix;
}

TEST(PublicSuffixes, ListIsLowercaseSortedUniqueAndTwoLabel) {
    const auto suffixes = PublicSuffixes::secondLevel();
    ASSERT_GT(suffixes.size(), 1000u);
    // Sorted with no equal neighbours, so no entry appears twice.
    EXPECT_TRUE(std::is_sorted(suffixes.begin(), suffixes.end()));
    EXPECT_EQ(std::adjacent_find(suffixes.begin(), suffixes.end()), suffixes.end());
    for (const std::string_view suffix : suffixes) {
        // Exactly one dot, at neither end, means each entry is two labels; no ASCII capital
        // letters are allowed.
        EXPECT_EQ(std::count(suffix.begin(), suffix.end(), '.'), 1) << suffix;
        EXPECT_TRUE(suffix.front() != '.' && suffix.back() != '.') << suffix;
        EXPECT_EQ(std::count_if(suffix.begin(), suffix.end(),
                                [](char c) { return c >= 'A' && c <= 'Z'; }),
                  0)
            << suffix;
    }
}

struct PartsCase {
    std::string address;
    std::string user;
    std::string machine;
    std::string domain;
};

TEST(AddressUtilities, SplitsAddressesIntoParts) {
    // Domain is the last two labels, or the last three when the last two are a listed second-level
    // suffix: "a.b.c.d.kyoto.jp" gives "d.kyoto.jp", while "co.uk" on its own stays "co.uk".
    const std::vector<PartsCase> cases = {
        {"jo@mail.example.co.uk", "jo", "mail.example.co.uk", "example.co.uk"},
        {"jo@mail.relay.example.com", "jo", "mail.relay.example.com", "example.com"},
        {"jo@a.b.c.d.kyoto.jp", "jo", "a.b.c.d.kyoto.jp", "d.kyoto.jp"},
        {"jo@example.co.uk", "jo", "example.co.uk", "example.co.uk"},
        {"jo@www.example.org", "jo", "www.example.org", "example.org"},
        {"jo@example.com", "jo", "example.com", "example.com"},
        {"jo@co.uk", "jo", "co.uk", "co.uk"},
        {"jo@localhost", "jo", "localhost", "localhost"},
        {"jo@", "jo", "", ""},
        // Without "@" the whole text is the machine: how a domain sender is stored.
        {"mail.example.co.uk", "", "mail.example.co.uk", "example.co.uk"},
        // A leading "@" is the sender record's to remove; here it only leaves the user empty.
        {"@sub.example.com", "", "sub.example.com", "example.com"},
        {"  Jo.Doe @ Mail.Example.CO.UK\t", "Jo.Doe", "Mail.Example.CO.UK", "Example.CO.UK"},
        {"a@b@c.example.com", "a", "b@c.example.com", "example.com"},
        {"jo@x..example.com", "jo", "x..example.com", "example.com"},
    };
    for (const auto& c : cases) {
        // The text is split at its first "@" and each side is trimmed of whitespace; letter case
        // is kept.
        const OVDictionary parts = GetAddressParts(c.address);
        EXPECT_EQ(parts.value("User").toString(), c.user) << c.address;
        EXPECT_EQ(parts.value("Machine").toString(), c.machine) << c.address;
        EXPECT_EQ(parts.value("Domain").toString(), c.domain) << c.address;
        EXPECT_EQ(parts.value("TLD").toString(), "") << c.address;
        // TLD is empty in every case, and the keys come in the order Machine, Domain, User, TLD.
        EXPECT_EQ(parts.keys(), (Strings{"Machine", "Domain", "User", "TLD"})) << c.address;
    }
}

} // namespace
