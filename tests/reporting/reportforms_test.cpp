// The two shapes of a mail report: the spam redirected, and the spam attached byte for byte.
#include "reporting/headerblock.h"
#include "reporting/reportforms.h"
#include "tests/reporting/revengefixture.h"

#include <gtest/gtest.h>

namespace {

using KestrixTest::kSpamBody;
using KestrixTest::kSpamHeaders;

constexpr const char* kAuthority = "report@authority.example";

// Wrapping both the block and the line in CRLF makes only whole lines match, including the first
// and last line of the block; "To: x" is therefore not found inside "Resent-To: x" or "To: xy".
bool hasLine(const std::string& headers, const std::string& line) {
    return ("\r\n" + headers + "\r\n").find("\r\n" + line + "\r\n") != std::string::npos;
}

TEST(ReportForms, InlineReachesOnlyTheAuthorityAndKeepsTheSpamsFromUnlessAsked) {
    for (const bool fromUser : {false, true}) {
        SCOPED_TRACE(fromUser);
        const auto report = ReportForms::inlineReport(kSpamHeaders, kSpamBody, kAuthority,
                                                      "me@example.org", fromUser);
        const std::string expectedFrom =
            fromUser ? "From: me@example.org" : "From: \"Winner\" <win@spam.example>";
        const std::string expected = "Return-Path: <bulk@spam.example>\r\n" +
                                     (fromUser ? std::string() : expectedFrom + "\r\n") +
                                     "Subject: You won\r\n"
                                     "Date: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
                                     "Message-ID: <1@spam.example>\r\n" +
                                     (fromUser ? expectedFrom + "\r\n" : std::string()) +
                                     "To: " + kAuthority;
        EXPECT_EQ(report.headers, expected);
        EXPECT_EQ(report.body, kSpamBody);
    }
}

// The fields are matched whatever their case, also with a space before the colon ("resent-cc :"),
// and each continuation line beginning with whitespace goes with its field. "Toy:" and
// "Resent-From:" are kept, so the match is on the whole field name; each kept line keeps its CRLF.
TEST(ReportForms, RecipientFieldsGoWhateverTheirCaseAndFolding) {
    const std::string headers = "TO: a@example.org\r\n"
                                "X-Keep: 1\r\n"
                                "resent-cc : b@example.org,\r\n"
                                " c@example.org\r\n"
                                "  d@example.org\r\n"
                                "Resent-BCC: e@example.org\r\n"
                                "Resent-From: keep@example.org\r\n"
                                "Toy: kept\r\n"
                                "cC: f@example.org";
    EXPECT_EQ(HeaderBlock::withoutFields(headers, ReportForms::recipientFields()),
              "X-Keep: 1\r\nResent-From: keep@example.org\r\nToy: kept\r\n");
}

// The second spam holds bytes above 127, so its part is expected to be labelled "8bit"; the others
// are labelled "7bit".
TEST(ReportForms, AttachmentCarriesTheSpamByteForByte) {
    const std::vector<std::pair<std::string, std::string>> spams = {
        {kSpamHeaders + "\r\n\r\n" + kSpamBody, "7bit"},
        {"From: x@spam.example\r\nSubject: caf\xc3\xa9\r\n\r\n\xe9t\xe9\r\n", "8bit"},
        // A body that does not end its last line, and one that holds a bare LF.
        {"From: x@spam.example\r\n\r\nno line end", "7bit"},
        {"From: x@spam.example\r\n\r\nbare\nLF\r\n", "7bit"},
    };
    for (const auto& [spam, encoding] : spams) {
        SCOPED_TRACE(spam);
        // The boundary is made from the spam and passed in, so the test can rebuild the exact body
        // around it.
        const std::string boundary = ReportForms::makeBoundary(spam);
        const auto report = ReportForms::attachmentReport(
            spam, kAuthority, "me@example.org", "Mon, 14 Dec 2026 11:00:00 +0000", boundary);
        EXPECT_TRUE(hasLine(report.headers, "From: me@example.org"));
        EXPECT_TRUE(hasLine(report.headers, std::string("To: ") + kAuthority));
        EXPECT_TRUE(hasLine(report.headers, "Subject: Kestrix Spam Report"));
        EXPECT_TRUE(hasLine(report.headers, "Date: Mon, 14 Dec 2026 11:00:00 +0000"));
        EXPECT_TRUE(hasLine(report.headers, "MIME-Version: 1.0"));
        EXPECT_TRUE(hasLine(report.headers,
                            "Content-Type: multipart/mixed; boundary=\"" + boundary + "\""));
        const std::string partHead = "--" + boundary +
                                     "\r\nContent-Type: message/rfc822\r\n"
                                     "Content-Transfer-Encoding: " +
                                     encoding + "\r\nContent-Disposition: attachment\r\n\r\n";
        // The spam sits unchanged between the part head and a CRLF that is always added before the
        // closing delimiter, even when the spam already ends with one. The bare LF and the missing
        // final line end therefore reach the authority as they were.
        EXPECT_EQ(report.body, partHead + spam + "\r\n--" + boundary + "--\r\n");
    }
}

// A spam that holds a delimiter line made from the empty-input boundary must get a new boundary
// that neither contains the old one nor appears anywhere in the spam.
TEST(ReportForms, BoundaryIsNotInTheSpam) {
    const std::string first = ReportForms::makeBoundary("");
    const std::string spam = "--" + first + "\r\n";
    EXPECT_EQ(ReportForms::makeBoundary(spam).find(first), std::string::npos);
    EXPECT_EQ(spam.find(ReportForms::makeBoundary(spam)), std::string::npos);
}

// Only a lone address is accepted: a quoted local part passes, while an empty value, "<>", a CR or
// LF, a display name, a list or a space are refused. The length limit is 254 octets: 64 + 1 + 185
// + 4 = 254 passes, and one more 'b' gives 255 and is refused.
TEST(ReportForms, DestinationMustBeOnePlainAddress) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"spam@uce.example", true},
        {"\"odd name\"@example.org", true},
        {"", false},
        {"<>", false},
        {"a@example.org\r\nRCPT TO:<b@example.org>", false},
        {"a@example.org\n", false},
        {"Name <a@example.org>", false},
        {"a@example.org, b@example.org", false},
        {"a@example.org b@example.org", false},
        {std::string(64, 'a') + "@" + std::string(185, 'b') + ".org", true}, // 254 octets
        {std::string(64, 'a') + "@" + std::string(186, 'b') + ".org", false},
    };
    for (const auto& [address, usable] : cases) {
        SCOPED_TRACE(address);
        // Only whether a problem is reported is checked, not its wording.
        EXPECT_EQ(ReportForms::destinationProblem(address).empty(), usable);
    }
}

} // namespace
