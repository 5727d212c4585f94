// The mail view: what the local POP3 service and the desktop read of stored messages, on a real
// e-mail file.
#include "model/mailview.h"

#include "model/messagetypes.h"
#include "tests/model/emailstore.h"

namespace {

// Stores messages through the e-mail table and reads them back through the view registered on the
// same file.
class MailViewTest : public KestrixTest::EmailStoreTest {
protected:
    // Defaults are account 1, deliverable, in the mailbox, definite good and no violations.
    struct Stored {
        std::int64_t account = 1;
        bool deliver = true;
        int folder = MailFolders::Mailbox;
        int status = MessageTypes::DefiniteGood;
        std::string violations{};
    };
    // The size is passed as 2048.0 and reads back from the view as 2048.
    std::int64_t add(std::string_view source, std::string uid, const Stored& how) {
        const auto record = myTable->newCollectedRecord(source, std::move(uid), 2048.0, 1);
        record->setAccountID(how.account);
        record->setDeliver(how.deliver);
        record->setFolder(how.folder);
        record->setStatus(how.status);
        record->setViolations(how.violations);
        record->save();
        return record->id();
    }
    // Keeps the order in which the view returned the summaries.
    static std::vector<std::int64_t> idsOf(const std::vector<MailSummary>& summaries) {
        std::vector<std::int64_t> ids;
        for (const auto& summary : summaries)
            ids.push_back(summary.id);
        return ids;
    }

    // The view is registered only after the base SetUp has opened the file and registered the
    // table.
    void SetUp() override {
        EmailStoreTest::SetUp();
        myView = EmailTableView::registered();
    }

    std::shared_ptr<EmailTableView> myView;
};

// The body holds a line with only a dot, which the served source below carries unchanged.
constexpr std::string_view kSource = "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\n"
                                     "From: Ann <ann@example.org>\r\n"
                                     "Date: Tue, 5 Mar 2002 09:15:00 +0100\r\n"
                                     "\r\n"
                                     "Hello\r\n.\r\nBye\r\n";

// A summary carries the stored account, UID, size, status, folder and flags. It also holds the
// decoded Subject, the From text and the Date header as written, with date() parsed from that
// text.
TEST_F(MailViewTest, ASummaryHoldsTheStoredValuesOfItsMessage) {
    const std::int64_t id = add(
        kSource, "uid'; DROP TABLE email; --",
        {.account = 7, .folder = MailFolders::UnknownSender, .status = MessageTypes::ProbableSpam});
    const auto summary = myView->message(id);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->id, id);
    EXPECT_EQ(summary->accountID, 7);
    EXPECT_EQ(summary->uid, "uid'; DROP TABLE email; --");
    EXPECT_EQ(summary->size, 2048);
    EXPECT_EQ(summary->status, MessageTypes::ProbableSpam);
    EXPECT_EQ(summary->folder, MailFolders::UnknownSender);
    EXPECT_TRUE(summary->deliver);
    EXPECT_FALSE(summary->retrieved);
    EXPECT_EQ(summary->subject, "Gr\xC3\xBC\xC3\x9F"
                                "e");
    EXPECT_EQ(summary->from, "Ann <ann@example.org>");
    EXPECT_EQ(summary->dateText, "Tue, 5 Mar 2002 09:15:00 +0100");
    ASSERT_TRUE(summary->date());
    EXPECT_EQ(summary->date()->sqlDateTime(), "2002-03-05 09:15:00");

    // An id with no row gives neither a summary nor a source.
    EXPECT_FALSE(myView->message(id + 1));
    EXPECT_FALSE(myView->servedSource(id + 1));
    // date() returns nothing for text it cannot parse.
    MailSummary undated;
    undated.dateText = "not a date";
    EXPECT_FALSE(undated.date());
}

// offeredTo lists one account's rows that have deliver set, in id order and from any folder, Trash
// included. inFolder lists by folder regardless of account or deliver.
TEST_F(MailViewTest, TheOfferedListFollowsAccountAndDeliveryFlagAsTheFileHoldsThem) {
    const std::int64_t first = add(kSource, "a", {});
    const std::int64_t held = add(kSource, "b", {.deliver = false});
    const std::int64_t other = add(kSource, "c", {.account = 2});
    const std::int64_t second = add(kSource, "d", {.folder = MailFolders::Trash});
    EXPECT_EQ(idsOf(myView->offeredTo(1)), (std::vector<std::int64_t>{first, second}));
    EXPECT_EQ(idsOf(myView->offeredTo(2)), std::vector<std::int64_t>{other});
    EXPECT_EQ(idsOf(myView->inFolder(MailFolders::Mailbox)),
              (std::vector<std::int64_t>{first, held, other}));

    // Collected by the e-mail program, through another record object of the row: the view
    // reads the file again and no longer offers it.
    const auto collected = myTable->record(first);
    // Setting retrieved and clearing deliver, then saving, drops the row from the offer.
    collected->setRetrieved(true);
    collected->setDeliver(false);
    collected->save();
    EXPECT_EQ(idsOf(myView->offeredTo(1)), std::vector<std::int64_t>{second});
    const auto summary = myView->message(first);
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->retrieved);
    EXPECT_FALSE(summary->deliver);
}

// The served source is the stored headers, a CRLF, the report headers, a blank line and the body.
// A good message with no violations gets only the status line, and the violation line without a
// tab adds nothing.
TEST_F(MailViewTest, TheServedSourceCarriesTheReportHeadersAfterTheHeaderBlock) {
    const std::string headers = "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\n"
                                "From: Ann <ann@example.org>\r\n"
                                "Date: Tue, 5 Mar 2002 09:15:00 +0100";
    const std::string body = "Hello\r\n.\r\nBye\r\n";
    struct Case {
        int status;
        std::string violations{};
        std::string reportHeaders;
    };
    const Case cases[] = {
        {MessageTypes::DefiniteGood, "", "X-Kestrix-Status: nonspam"},
        {MessageTypes::ProbableSpam, "Bayesian\tscore 93\nno tab here\nRules\tSubject matches",
         "X-Kestrix-Status: spam\r\n"
         "X-Kestrix-Result: Bayesian: score 93\r\n"
         "X-Kestrix-Result: Rules: Subject matches"},
    };
    for (const Case& c : cases) {
        const std::int64_t id = add(kSource, "u", {.status = c.status, .violations = c.violations});
        EXPECT_EQ(myView->servedSource(id), headers + "\r\n" + c.reportHeaders + "\r\n\r\n" + body)
            << c.status;
    }

    // A large message was never filtered, and says so.
    const auto large = myTable->record(add(kSource, "u", {}));
    // Large replaces the status word with unfiltered, and no result lines follow.
    large->setLarge(true);
    large->save();
    EXPECT_EQ(myView->servedSource(large->id()),
              headers + "\r\nX-Kestrix-Status: unfiltered\r\n\r\n" + body);
}

// The NUL byte and the bytes after it are served unchanged. The s suffix makes each literal a
// std::string of full length rather than one cut off at the NUL.
TEST_F(MailViewTest, BytesOfAnyValueAreServedAsReceived) {
    using namespace std::string_literals;
    const std::int64_t id = add("Subject: nul\r\n\r\nbefore\0after\r\n"s, "u", {});
    EXPECT_EQ(myView->servedSource(id),
              "Subject: nul\r\nX-Kestrix-Status: nonspam\r\n\r\nbefore\0after\r\n"s);
}

} // namespace
