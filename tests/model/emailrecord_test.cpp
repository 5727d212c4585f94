// The e-mail record: what a collected message becomes in the file and what reads back from it.
#include "model/messagetypes.h"
#include "tests/model/emailstore.h"
#include "tests/support/logcapture.h"

#include <QFile>
#include <algorithm>

namespace {

using KestrixTest::EmailStoreTest;

bool contains(const std::vector<std::string>& values, std::string_view value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

using EmailRecordTest = EmailStoreTest;

// Two continuation lines, each a CRLF followed by a space or a tab, fold into the Subject. Each
// fold becomes one space, so "a", " b" and "\tc" read back as "a b c".
TEST_F(EmailRecordTest, ACollectedMessageIsSplitAndItsHeaderColumnsFilled) {
    const std::string source = "Subject: a\r\n b\r\n\tc\r\n"
                               "From: =?UTF-8?Q?J=C3=B6rg?= <jorg@example.org>\r\n"
                               "To: you@example.com\r\n"
                               "Date: Tue, 5 Mar 2002 09:15:00 +0100\r\n"
                               "\r\n"
                               "First line\r\n\r\nafter a blank line\r\n";
    // Taken before the record is made, so Downloaded can be checked as not earlier than this, less
    // one second of slack for whole-second values.
    const OVDate before;
    // The arguments are the source, the UID, the size and the number, as the checks on Number(),
    // UID() and Size() show. The record is not in the file until save().
    const auto fresh = myTable->newCollectedRecord(source, "UID-7", 1234, 3);
    EXPECT_EQ(fresh->Number(), 3);
    EXPECT_EQ(fresh->folder(), MailFolders::Mailbox);
    fresh->save();

    // A fresh object from the table, so every check below reads what the file holds rather than
    // the values in memory.
    const auto record = myTable->record(fresh->id());
    EXPECT_EQ(record->Subject(), "a b c");
    EXPECT_EQ(record->getHeaderField("subject"), "a b c");
    // The Q-encoded word in From is stored decoded as UTF-8 bytes, while the address part is kept
    // as written.
    EXPECT_EQ(record->From(), "J\xC3\xB6rg <jorg@example.org>");
    EXPECT_EQ(record->To(), "you@example.com");
    ASSERT_TRUE(record->dateF());
    // The stored date keeps the header's clock time. 09:15 with offset +0100 reads back as
    // 09:15:00 and is not shifted by the offset.
    EXPECT_EQ(record->dateF()->sqlDateTime(), "2002-03-05 09:15:00");
    // Headers stop before the first CRLF CRLF and exclude it. Body starts right after it, so the
    // later blank line stays inside Body.
    EXPECT_EQ(record->Headers(), source.substr(0, source.find("\r\n\r\n")));
    EXPECT_EQ(record->Body(), "First line\r\n\r\nafter a blank line\r\n");
    // Headers, the separator and Body together rebuild the source byte for byte.
    EXPECT_EQ(record->RFC822(), source);
    EXPECT_EQ(record->userID(), 1);
    EXPECT_EQ(record->UID(), "UID-7");
    EXPECT_EQ(record->Size(), 1234);
    EXPECT_EQ(record->folder(), MailFolders::Mailbox);
    EXPECT_EQ(record->windowPosition(), "");
    EXPECT_FALSE(record->Large());
    EXPECT_GE(record->Downloaded().totalSeconds(), before.totalSeconds() - 1);
    EXPECT_FALSE(record->trashdate());
    EXPECT_FALSE(record->File());
    // Never-set dates and paths are the text NULL in the file.
    EXPECT_EQ(stored(record->id(), "trashdate"), "NULL");
    EXPECT_EQ(stored(record->id(), "file"), "NULL");
    // A false flag is stored as the text 0, not as NULL.
    EXPECT_EQ(stored(record->id(), "large"), "0");
}

// With no CRLF CRLF, the whole source counts as headers, including the last header without a
// trailing CRLF. Body, filtered text and URL list are then empty, and with no Date header dateF is
// empty.
TEST_F(EmailRecordTest, AMessageWithoutABlankLineIsAllHeaders) {
    const std::string source = "Subject: only headers\r\nFrom: a@example.com";
    const auto record = storeAndReload(source);
    EXPECT_EQ(record->Headers(), source);
    EXPECT_EQ(record->Body(), "");
    EXPECT_EQ(record->Subject(), "only headers");
    EXPECT_EQ(record->BodyFilteredText(), "");
    EXPECT_TRUE(record->URLs().empty());
    EXPECT_FALSE(record->dateF());
}

// Each violation line splits at its tab into an "X-Kestrix-Result: name: detail" header. The line
// without a tab and the line with two tabs add nothing. The headers are joined by CRLF, with none
// after the last.
TEST_F(EmailRecordTest, ReportHeadersFollowTypeLargeAndVerdictLines) {
    const auto record = storeAndReload("Subject: x\r\n\r\nline 1\r\nline 2\r\nline 3\r\n");
    record->setViolations("Bayesian\tScore 99\nno tab here\nRules\tMatched \"win\"\nA\tB\tC");
    record->setStatus(MessageTypes::DefiniteSpam);
    record->save();
    const auto spam = myTable->record(record->id());
    EXPECT_EQ(spam->XHeaders(), "X-Kestrix-Status: spam\r\n"
                                "X-Kestrix-Result: Bayesian: Score 99\r\n"
                                "X-Kestrix-Result: Rules: Matched \"win\"");
    // With true, RFC822 puts the report headers after the stored headers and before the blank
    // line, leaving the body unchanged.
    EXPECT_EQ(spam->RFC822(true),
              "Subject: x\r\n" + spam->XHeaders() + "\r\n\r\nline 1\r\nline 2\r\nline 3\r\n");
    // Preview keeps the given number of body lines and drops the CRLF after the last kept one.
    // Without true it leaves out the report headers.
    EXPECT_EQ(spam->Preview(2, true),
              "Subject: x\r\n" + spam->XHeaders() + "\r\n\r\nline 1\r\nline 2");
    EXPECT_EQ(spam->Preview(1), "Subject: x\r\n\r\nline 1");

    // XHeaders follows the current status on each call, with no save in between.
    spam->setStatus(MessageTypes::CorrectedToGood);
    EXPECT_TRUE(spam->XHeaders().starts_with("X-Kestrix-Status: nonspam\r\n"));
    // Large wins over the status: the status is still CorrectedToGood here, yet the message reads
    // as unfiltered.
    spam->setLarge(true);
    EXPECT_TRUE(spam->XHeaders().starts_with("X-Kestrix-Status: unfiltered\r\n"));
}

// A link with a percent escape appears twice in URLs, as written and with the escape decoded (%41
// becomes A). Its host is in Domains.
TEST_F(EmailRecordTest, LinksAreKeptAsWrittenAndDecoded) {
    const auto record = storeAndReload("Subject: links\r\nContent-Type: text/plain\r\n\r\n"
                                       "See http://example.com/%41bc and more.\r\n");
    const auto urls = record->URLs();
    EXPECT_TRUE(contains(urls, "http://example.com/%41bc"));
    EXPECT_TRUE(contains(urls, "http://example.com/Abc"));
    EXPECT_TRUE(record->Domains().contains("example.com"));
}

// mimeMessage is parsed from the headers and body and kept between calls. setBody and setHeaders
// make the next reads follow the new text.
TEST_F(EmailRecordTest, TheMimeContentFollowsTheBody) {
    const auto record = storeAndReload("Subject: s\r\nContent-Type: text/plain\r\n\r\nold text");
    EXPECT_EQ(record->BodyFilteredText(), "old text");
    const auto first = record->mimeMessage();
    EXPECT_EQ(record->mimeMessage(), first); // kept while nothing changes
    record->setBody("new text http://new.example.org/");
    EXPECT_EQ(record->BodyFilteredText(), "new text http://new.example.org/");
    // The link is found in the list without the trailing slash it was written with.
    EXPECT_TRUE(contains(record->URLs(), "http://new.example.org"));
    // With text/html, the same body is read as BodyHTML and the plain filtered text becomes empty.
    record->setHeaders("Subject: s\r\nContent-Type: text/html");
    EXPECT_EQ(record->BodyHTML(), "new text http://new.example.org/");
    EXPECT_EQ(record->BodyFilteredText(), "");
}

// Quotes, statement text and a NUL byte must be stored and read back as plain data.
TEST_F(EmailRecordTest, HostileHeaderTextIsStoredAsPlainText) {
    const std::string subject = "It's \"quoted\" '); DROP TABLE email; --";
    const auto record =
        storeAndReload("Subject: " + subject + "\r\nFrom: o'brien@example.com" +
                       "\r\nX-Nul: a\r\n\r\nbody with a NUL: " + std::string(1, '\0') + " end");
    EXPECT_EQ(record->Subject(), subject);
    EXPECT_EQ(record->From(), "o'brien@example.com");
    EXPECT_EQ(record->Body(), "body with a NUL: " + std::string(1, '\0') + " end");
    // The table still exists and holds exactly one row, so the Subject text did not run as a
    // statement.
    EXPECT_TRUE(myDb->TableExists("email"));
    EXPECT_EQ(myDb->select({"SELECT count(*) AS n FROM email", {}}).field("n").toInt(), 1);
    // The raw column holds the decoded subject text unchanged.
    EXPECT_EQ(stored(record->id(), "subjectF"), subject);
}

// A size of 0 and an empty UID each add a log entry on save. The save still goes ahead, and both
// values read back as given.
TEST_F(EmailRecordTest, ZeroSizeAndEmptyUIDAreStoredWithADebugEntry) {
    // The debug mode and the log capture stay alive until the test ends, so they cover the save.
    const KestrixTest::DebugMode debug;
    KestrixTest::LogCapture log;
    const auto record = myTable->newCollectedRecord("Subject: s\r\n\r\nb", "", 0, 1);
    record->save();
    const auto messages = log.messages();
    EXPECT_TRUE(contains(
        messages, "EmailRecordCore.Size = 0: this will probably break the MUA down the road"));
    EXPECT_TRUE(contains(
        messages, "EmailRecordCore.UID = \"\": this will probably break the MUA down the road"));
    const auto reread = myTable->record(record->id());
    EXPECT_EQ(reread->UID(), "");
    EXPECT_EQ(reread->Size(), 0);
}

// With no hooks set, the UID-row columns read as empty or false. calc_deliver combines the two
// flags as deliver times 2 plus retrieved, so deliver true with retrieved false gives 2.
TEST_F(EmailRecordTest, ComputedColumnsWithoutAUIDRow) {
    const auto record = storeAndReload("Subject: s\r\n\r\nb");
    EXPECT_EQ(record->field("calc_online").toString(), "");
    EXPECT_FALSE(record->field("online").toBool());
    EXPECT_FALSE(record->field("delete").toBool());
    EXPECT_FALSE(record->Deleted());
    const std::pair<std::pair<bool, bool>, int> deliverCases[] = {
        {{false, false}, 0}, {{false, true}, 1}, {{true, false}, 2}, {{true, true}, 3}};
    for (const auto& [flags, expected] : deliverCases) {
        record->setDeliver(flags.first);
        record->setRetrieved(flags.second);
        record->save();
        // Each case is saved and reread, so the value comes from the stored flags.
        EXPECT_EQ(myTable->record(record->id())->field("calc_deliver").toInt(), expected);
    }
    // Without hooks, writing the rule columns only stores them.
    record->setQuarantined(true);
    record->setDeleted(true);
    record->setOnline(true);
    record->save();
    const auto reread = myTable->record(record->id());
    EXPECT_TRUE(reread->quarantined());
    // Deleted reads false after setDeleted(true) and a save, while the online column stores 1 as
    // written.
    EXPECT_FALSE(reread->Deleted());
    EXPECT_EQ(stored(record->id(), "online"), "1");
}

// The UID table the retrieval layer owns, reduced to its columns, so that the record's rules on
// the UID row run against a real table.
class UIDTable : public OVTableIO {
public:
    // Sets the table name and the four columns that recordFor and the record's UID-row rules work
    // on.
    UIDTable() : OVTableIO("uids_refactored") {
        addField("userid", "integer");
        addField("account_id", "integer");
        addField("uid", "varchar(255)");
        addField("scheduled_for_deletion", "boolean");
    }
    // Returns the stored row for this uid and account, or else a new record with
    // scheduled_for_deletion false. This method does not save the new record, so it counts in
    // rows() only once something saves it.
    OVRecordPtr recordFor(const std::string& uid, std::int64_t accountID) {
        OVRecordSet rows = query(OVQuery().where("uid", uid).where("account_id", accountID));
        if (OVRecordPtr found = rows.record())
            return found;
        OVRecordPtr made = getNewRecord();
        made->setField("uid", uid);
        made->setField("account_id", accountID);
        made->setField("scheduled_for_deletion", false);
        return made;
    }
    // Counts every row, whatever its uid or account.
    int rows() { return query("SELECT * FROM uids_refactored").recordCount(); }
};

// The first hook gives the record a UID row for its uid and account. The second answers from pop3,
// read through the reference at each call. The third is left null.
TEST_F(EmailRecordTest, TheUIDRowFollowsOnlineDeletedAndQuarantined) {
    const auto uids = std::make_shared<UIDTable>();
    DatabaseGlobals::addTable(myDb, uids);
    bool pop3 = false;
    myTable->setHooks({[uids](const std::string& uid, std::int64_t account) {
                           return uids->recordFor(uid, account);
                       },
                       [&pop3](EmailRecordCore&) { return pop3; }, nullptr});
    const auto record = storeAndReload("Subject: s\r\n\r\nb");

    // With no row yet, setDeleted creates none.
    record->setDeleted(true); // no row yet: nothing to mark
    EXPECT_EQ(uids->rows(), 0);
    record->setOnline(true);
    // setOnline(true) saved the row that recordFor made, so the table now holds one.
    EXPECT_EQ(uids->rows(), 1);
    EXPECT_TRUE(record->Online());
    // While online, calc_online is a Boolean that follows the row's scheduled_for_deletion: false
    // here, and true once the message is deleted.
    EXPECT_EQ(record->field("calc_online").type(), OVVariant::Type::Boolean);
    EXPECT_FALSE(record->field("calc_online").toBool());
    record->setDeleted(true);
    EXPECT_TRUE(record->Deleted());
    EXPECT_TRUE(record->field("calc_online").toBool());
    // The lookup finds the stored row for storeAndReload's uid and account and shows it marked for
    // deletion.
    EXPECT_TRUE(uids->recordFor("uid-1", 1)->field("scheduled_for_deletion").toBool());

    record->setQuarantined(false); // an IMAP account: the server copy is left alone
    EXPECT_TRUE(record->Deleted());
    pop3 = true;
    // With the hook now true, un-quarantining clears Deleted and quarantined together.
    record->setQuarantined(false);
    EXPECT_FALSE(record->Deleted());
    EXPECT_FALSE(record->quarantined());

    // Going offline removes the row, and calc_online returns to the empty string it has with no
    // row.
    record->setOnline(false);
    EXPECT_EQ(uids->rows(), 0);
    EXPECT_FALSE(record->Online());
    EXPECT_EQ(record->field("calc_online").toString(), "");
}

// The third hook receives the retrieved flag on save and throws. The save logs the exception's
// message and still stores the flag.
TEST_F(EmailRecordTest, AFailingTrashPreferenceIsLoggedAndTheValueStored) {
    std::vector<bool> seen;
    myTable->setHooks({nullptr, nullptr, [&seen](EmailRecordCore&, bool retrieved) {
                           seen.push_back(retrieved);
                           throw OVException("no disposition");
                       }});
    KestrixTest::LogCapture log;
    const auto record = storeAndReload("Subject: s\r\n\r\nb");
    record->setRetrieved(true);
    record->save();
    // There is exactly one call: the save inside storeAndReload left the hook uncalled, and the
    // save after setRetrieved(true) passed true.
    EXPECT_EQ(seen, std::vector<bool>{true});
    EXPECT_TRUE(myTable->record(record->id())->Retrieved());
    const auto lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& line) {
        return line.message.find("no disposition") != std::string::npos;
    }));
}

// A save leaves the file named by setFile in place. deleteRecord removes both the file and the
// row.
TEST_F(EmailRecordTest, TheSourceFileGoesWithTheMessage) {
    const QString path = myDir.filePath(QStringLiteral("large.eml"));
    // QFile closes when the lambda returns, so the bytes are written before the record refers to
    // the path.
    const auto makeFile = [&path] {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Subject: big\r\n\r\n");
    };
    makeFile();
    const auto record = storeAndReload("Subject: big\r\n\r\n");
    record->setFile(path.toStdString());
    record->setLarge(true);
    record->save(); // not marked deleted: the file stays
    EXPECT_TRUE(QFile::exists(path));
    myTable->record(record->id())->deleteRecord();
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(myDb->select({"SELECT count(*) AS n FROM email", {}}).field("n").toInt(), 0);
}

// Two objects of one row live on two connections, each changing different columns. The desktop
// object was read before the agent's changes, yet after both saves each side's changes are kept.
// So a save must not write back columns its own object left unchanged.
TEST_F(EmailRecordTest, TheAgentAndTheDesktopEachKeepTheirChangesToOneMessage) {
    const auto agentCopy = storeAndReload("Subject: s\r\n\r\nb");
    // The desktop program: its own connection and table object on the same file.
    const auto desktopDb =
        OVSQLiteDatabase::open(myDir.filePath(QStringLiteral("Kestrix Email.db")));
    const auto desktopTable = std::make_shared<EmailTable>();
    desktopDb->addTable(desktopTable);
    const auto desktopCopy = desktopTable->record(agentCopy->id());
    // 30 is the status that storeAndReload stores by default.
    EXPECT_EQ(desktopCopy->Status(), 30);

    // The filter decides while the desktop moves the message's window and sets it aside.
    agentCopy->setStatus(9);
    agentCopy->setScore(100);
    agentCopy->setFolder(MailFolders::Mailbox);
    desktopCopy->setWindowPosition("10,10,600,400");
    desktopCopy->setQuarantined(true);
    agentCopy->save();
    desktopCopy->save();

    const auto after = myTable->record(agentCopy->id());
    EXPECT_EQ(after->Status(), 9);
    EXPECT_EQ(after->Score(), 100);
    EXPECT_EQ(after->folder(), MailFolders::Mailbox);
    EXPECT_EQ(after->windowPosition(), "10,10,600,400");
    EXPECT_TRUE(after->quarantined());
}

} // namespace
