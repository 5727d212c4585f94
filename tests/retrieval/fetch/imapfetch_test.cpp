// Whole IMAP fetches against a real Dovecot through the accounts and their watcher: the stored
// bytes, \Seen left alone, spam removed and another client's \Deleted respected (with and without
// UIDPLUS), a mailbox renumbered under a new UIDVALIDITY, log-in failures and quoting, and a
// server lost or a fetch cancelled in the middle of a message.
#include "model/messageheaders.h"
#include "tests/retrieval/fetch/fetchfixture.h"
#include "tests/support/debugmode.h"
#include "tests/support/dovecot.h"
#include "tests/support/logcapture.h"
#include "tests/support/relay.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

using KestrixTest::DovecotOptions;
using KestrixTest::ham;
using KestrixTest::LogCapture;
using KestrixTest::RelayFault;
using KestrixTest::spam;
using KestrixTest::TestDovecot;
using KestrixTest::TestRelay;

namespace {

// The account name of both users; each test's SetUp clears this user's mailbox on both servers.
const QString kAlice = QStringLiteral("alice");
const QString kQuoted = QStringLiteral("quoted");
// Holds a space, a double quote and a backslash, each of which must be quoted or escaped in an
// IMAP LOGIN; the log-in test expects this password to work.
const QByteArray kQuotedPassword = "p a\"s\\s";

// Ham whose bytes IMAP must hand on exactly: with and without a body, a body line ")" and lines
// that look like IMAP responses.
QList<QByteArray> awkwardHam() {
    // The second message ends after its headers with no blank line, and the third has no final
    // CRLF. The exactness test therefore compares against splitMessageSource of these same bytes,
    // not against a fixed form.
    return {"From: Friend <friend@good.example>\r\nSubject: one\r\n\r\nfirst line\r\n)\r\n"
            "* 1 FETCH (UID 9)\r\n",
            "From: Friend <friend@good.example>\r\nSubject: two, no body\r\n",
            "From: Friend <friend@good.example>\r\nSubject: three\r\n\r\n{5}\r\n.\r\nlast line "
            "without end"};
}

// Starts from a ham with no body lines and appends 78-byte lines (76 x plus CRLF) until size is
// reached. The result can exceed size by up to 77 bytes, so largeHam("large", 30000) ends a little
// above 30000.
QByteArray largeHam(const std::string& subject, int size) {
    QByteArray message = ham(subject, 0);
    while (message.size() < size)
        message += QByteArray(76, 'x') + "\r\n";
    return message;
}

// Two Dovecots serve the whole suite. theDovecot runs with default options; theOldDovecot runs
// without UIDPLUS and refuses a password before STARTTLS. Mailbox contents would carry over
// between tests if SetUp did not clear them.
class ImapFetch : public KestrixTest::FetchTest {
protected:
    // Started once for the suite, and both servers get the same two users.
    static void SetUpTestSuite() {
        theDovecot = std::make_unique<TestDovecot>(users());
        // Without UIDPLUS after log-in, and no password before STARTTLS.
        theOldDovecot = std::make_unique<TestDovecot>(
            users(), DovecotOptions{.plaintextAuth = false,
                                    .imapCapability = QStringLiteral("IMAP4rev1 IDLE")});
    }
    static void TearDownTestSuite() {
        theDovecot.reset();
        theOldDovecot.reset();
    }
    static QList<KestrixTest::MailUser> users() {
        return {{kAlice, "alice-pw"}, {kQuoted, kQuotedPassword}};
    }
    // The servers are checked before FetchTest::SetUp, so a dead Dovecot fails the test before any
    // sender, account or watcher exists. Only alice is cleared here; a test that uses kQuoted
    // clears that mailbox itself.
    void SetUp() override {
        for (TestDovecot* dovecot : {theDovecot.get(), theOldDovecot.get()}) {
            ASSERT_TRUE(dovecot->running()) << dovecot->report().toStdString();
            ASSERT_TRUE(dovecot->clear(kAlice)) << dovecot->report().toStdString();
        }
        FetchTest::SetUp();
    }

    // Always an unproxied IMAP account.
    static AccountRecordPtr imapAccount(const std::string& user, const std::string& password,
                                        quint16 port, int ssl = 0) {
        return addAccount(user, password, port, false, AccountRecordCore::IMAP, ssl);
    }
    // Builds the UID-row map the program should hold for the given subjects: each matching server
    // message's UID, as a decimal string, mapped to scheduled. Subjects not on the server add
    // nothing, so a spam that has already been expunged gets no expected row.
    static std::map<std::string, bool> uidRowsOnServer(TestDovecot& dovecot,
                                                       const std::vector<std::string>& subjects,
                                                       bool scheduled = false) {
        std::map<std::string, bool> rows;
        for (const auto& message : dovecot.messages(kAlice))
            if (std::find(subjects.begin(), subjects.end(), message.subject.toStdString()) !=
                subjects.end())
                rows[std::to_string(message.uid)] = scheduled;
        return rows;
    }
    // Tests compare this with vectors in delivery order, so they rely on the order
    // dovecot.messages gives.
    static std::vector<std::string> subjectsOn(TestDovecot& dovecot) {
        std::vector<std::string> found;
        for (const auto& message : dovecot.messages(kAlice))
            found.push_back(message.subject.toStdString());
        return found;
    }
    // Returns the UID of the first message with that subject, or 0 when none has it. IMAP UIDs are
    // never 0, so a missing subject cannot match a real message.
    static quint32 uidOf(TestDovecot& dovecot, const std::string& subject) {
        for (const auto& message : dovecot.messages(kAlice))
            if (message.subject.toStdString() == subject)
                return message.uid;
        return 0;
    }
    // Each stored message of the account as its headers and body.
    static std::vector<MessageHeaders::SplitSource> storedSources(std::int64_t account) {
        std::vector<MessageHeaders::SplitSource> sources;
        // Ordered by emailid, the order of storing, which the exactness test pairs index by index
        // with the delivered list.
        for (OVRecordSet row = CoreModels::emailDatabase()->select(
                 {"select headers, body from email where accountid = ? order by emailid",
                  {account}});
             !row.eof(); row.moveNext())
            sources.push_back({row.field("headers").toString(), row.field("body").toString()});
        return sources;
    }
    // Subject -> UID of the account's stored messages.
    static std::map<std::string, std::string> storedUIDs(std::int64_t account) {
        std::map<std::string, std::string> uids;
        // A later row with the same subject replaces an earlier one, so the map holds one UID per
        // subject.
        for (OVRecordSet row = CoreModels::emailDatabase()->select(
                 {"select subjectF, uid from email where accountid = ?", {account}});
             !row.eof(); row.moveNext())
            uids[row.field("subjectF").toString()] = row.field("uid").toString();
        return uids;
    }
    using Errors = std::vector<std::pair<int, std::string>>;
    // The errors of the account's "fetchStopped" events: number and message.
    [[nodiscard]] Errors errors(std::int64_t account) const {
        Errors found;
        // Only stops that report hasError count. A clean stop leaves the list empty, which the
        // tests compare with Errors{}.
        for (const auto& event : myRecorder->of(account))
            if (event->name() == "fetchStopped" && event->getNamedParameter("hasError").toBool())
                found.emplace_back(event->getNamedParameter("errornumber").toInt(),
                                   event->getNamedParameter("errormessage").toString());
        return found;
    }
    bool waitForStatus(std::int64_t account, const std::string& ending) const {
        // Uses waitFor's default timeout and checks every recorded event of the account, not only
        // the latest one.
        return KestrixTest::waitFor([&] {
            const auto events = myRecorder->of(account);
            return std::any_of(events.begin(), events.end(), [&](const OVEventPtr& event) {
                return event->getNamedParameter("status").toString().ends_with(ending);
            });
        });
    }
    // The client's commands of the debug trace, without their tags.
    static int sent(const LogCapture& log, const std::string& command) {
        int count = 0;
        for (const auto& line : log.messages()) {
            // Lines of sent commands contain ": > ", and everything after that marker is the
            // tagged command.
            const auto at = line.find(": > ");
            if (at == std::string::npos)
                continue;
            const std::string sentLine = line.substr(at + 4);
            // Drops the tag up to the first space and counts the line when the rest starts with
            // command. For example, a line ending in ": > A3 UID FETCH 1:*" counts for "UID
            // FETCH". With no space, find gives npos, npos + 1 wraps to 0, and the whole line is
            // tested.
            count += sentLine.substr(sentLine.find(' ') + 1).starts_with(command);
        }
        return count;
    }

    static std::unique_ptr<TestDovecot> theDovecot;
    static std::unique_ptr<TestDovecot> theOldDovecot;
};
// Out-of-class definitions of the static servers that SetUpTestSuite fills.
std::unique_ptr<TestDovecot> ImapFetch::theDovecot;
std::unique_ptr<TestDovecot> ImapFetch::theOldDovecot;

TEST_F(ImapFetch, MessagesAreStoredExactlyLeftUnseenAndOnlyTheSpamLeavesTheServer) {
    const struct {
        const char* name;
        int ssl;
        quint16 port;
        RelayFault fault;
    } cases[] = {
        {"STARTTLS", 0, theDovecot->imapPort(), {}},
        {"implicit TLS", 1, theDovecot->imapsPort(), {}},
        // literals split across many reads
        {"through a throttling relay",
         0,
         theDovecot->imapPort(),
         {.kind = RelayFault::Throttle, .bytes = 20000}},
    };
    // Each case clears the server mailbox and adds a fresh account, so nothing from the previous
    // case carries over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(theDovecot->clear(kAlice));
        // The delivery order fixes both the storing order and the server's UIDs: the three awkward
        // messages, one spam, a ham that another client flags, and a message a little over 30000
        // bytes.
        const QList<QByteArray> delivered = awkwardHam() << spam("junk") << ham("flagged elsewhere")
                                                         << largeHam("large", 30000);
        ASSERT_TRUE(theDovecot->deliver(kAlice, delivered));
        // A \Deleted flag set by another client. The fetch must still store this message and must
        // not expunge it along with the spam.
        ASSERT_TRUE(theDovecot->addFlag(kAlice, uidOf(*theDovecot, "flagged elsewhere"),
                                        QStringLiteral("\\Deleted")));
        const TestRelay relay(c.port, c.fault);
        ASSERT_TRUE(relay.running()) << relay.report().toStdString();
        const auto alice = imapAccount("alice", "alice-pw", relay.port(), c.ssl);
        const std::vector<std::string> kept{"one", "two, no body", "three", "flagged elsewhere",
                                            "large"};
        // Taken before the fetch, while the spam is still on the server. Because "junk" is not in
        // kept, no row is expected for it afterwards.
        const auto keptRows = uidRowsOnServer(*theDovecot, kept);
        ASSERT_TRUE(fetchAll({alice}));

        EXPECT_EQ(errors(alice->accountID()), Errors{});
        const auto stored = storedSources(alice->accountID());
        // Every delivered message is stored, including the spam and the flagged one, since the
        // filter decides after storing.
        ASSERT_EQ(stored.size(), std::size_t(delivered.size()));
        for (std::size_t i = 0; i < stored.size(); ++i) {
            const auto sent = MessageHeaders::splitMessageSource(delivered[qsizetype(i)].data());
            EXPECT_EQ(stored[i].headers, sent.headers) << i;
            EXPECT_EQ(stored[i].body, sent.body) << i;
        }
        EXPECT_EQ(subjectsOn(*theDovecot), kept) << "the spam went, another client's flag stays";
        for (const auto& message : theDovecot->messages(kAlice)) {
            EXPECT_FALSE(message.flags.contains("\\Seen")) << message.flags.toStdString();
        }
        // All expected rows are false, because no kept message is scheduled for deletion.
        EXPECT_EQ(uidRows(alice->accountID()), keptRows) << "rows of Dovecot's UIDs";
        // One session per case, so this account has exactly one closing stop.
        EXPECT_EQ(myRecorder->closingStops(alice->accountID()), 1);
    }
}

// DebugMode puts the commands into the trace that sent() reads. With an empty INBOX the session
// selects it once and logs out without a UID FETCH.
TEST_F(ImapFetch, AnEmptyInboxIsNotFetched) {
    const KestrixTest::DebugMode traced;
    const LogCapture log;
    const auto alice = imapAccount("alice", "alice-pw", theDovecot->imapPort());
    ASSERT_TRUE(fetchAll({alice}));
    EXPECT_EQ(errors(alice->accountID()), Errors{});
    EXPECT_EQ(sent(log, "SELECT \"INBOX\""), 1);
    EXPECT_EQ(sent(log, "UID FETCH"), 0);
    EXPECT_EQ(sent(log, "LOGOUT"), 1);
}

// Without UIDPLUS only a plain EXPUNGE is available, and it would also remove the foreign \Deleted
// message. The session must therefore flag the spam but hold back the expunge while another
// message carries \Deleted.
TEST_F(ImapFetch, WithoutUIDPlusAForeignDeletedFlagHoldsTheExpungeBackUntilItIsGone) {
    ASSERT_TRUE(theOldDovecot->deliver(kAlice, {ham("kept"), spam("junk"), ham("foreign")}));
    const quint32 foreign = uidOf(*theOldDovecot, "foreign");
    const quint32 junk = uidOf(*theOldDovecot, "junk");
    ASSERT_TRUE(theOldDovecot->addFlag(kAlice, foreign, QStringLiteral("\\Deleted")));
    // The old Dovecot refuses a password before STARTTLS from another address than its own.
    const TestRelay relay(theOldDovecot->imapPort(), {}, QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(relay.running()) << relay.report().toStdString();
    const auto alice = imapAccount("alice", "alice-pw", relay.port());
    {
        const LogCapture log;
        ASSERT_TRUE(fetchAll({alice}));
        EXPECT_EQ(errors(alice->accountID()), Errors{});
        EXPECT_EQ(log.count("OVIMAPSocket.Connected"), 1) << "STARTTLS before LOGIN";
        EXPECT_EQ(log.count("ACCOUNT alice: other messages of INBOX are flagged"), 1);
    }
    EXPECT_EQ(subjectsOn(*theOldDovecot), (std::vector<std::string>{"kept", "junk", "foreign"}));
    for (const auto& message : theOldDovecot->messages(kAlice)) {
        EXPECT_EQ(message.flags.contains("\\Deleted"),
                  message.uid == junk || message.uid == foreign)
            << message.subject.toStdString();
    }
    // Expected rows: kept and foreign unscheduled, and junk scheduled (true) because its deletion
    // is still pending.
    auto rows = uidRowsOnServer(*theOldDovecot, {"kept", "foreign"});
    rows[std::to_string(junk)] = true;
    EXPECT_EQ(uidRows(alice->accountID()), rows) << "the spam's row stays scheduled";

    // The other client expunges its message; the next session expunges the spam.
    ASSERT_TRUE(theOldDovecot->expunge(kAlice, foreign));
    ASSERT_TRUE(fetchAll({alice}));
    EXPECT_EQ(errors(alice->accountID()), Errors{});
    EXPECT_EQ(subjectsOn(*theOldDovecot), std::vector<std::string>{"kept"});
    EXPECT_EQ(uidRows(alice->accountID()), uidRowsOnServer(*theOldDovecot, {"kept"}));
    // The second session stores nothing new. All three stay stored, including the spam and the
    // foreign message that are now gone from the server.
    EXPECT_EQ(storedSubjects(alice->accountID()),
              (std::vector<std::string>{"kept", "junk", "foreign"}))
        << "nothing fetched twice";
}

TEST_F(ImapFetch, ARenumberedMailboxLosesNothingDeletesNothingAndStoresNothingTwice) {
    // Each message carries a Message-ID. After the renumbering, first and second must not be
    // stored again, while new must be.
    const QByteArray first = "Message-ID: <first@good.example>\r\n" + ham("first");
    const QByteArray second = "Message-ID: <second@good.example>\r\n" + ham("second");
    ASSERT_TRUE(theDovecot->deliver(kAlice, {first, second, spam("junk")}));
    const std::string junk = std::to_string(uidOf(*theDovecot, "junk"));
    const auto alice = imapAccount("alice", "alice-pw", theDovecot->imapPort());
    ASSERT_TRUE(fetchAll({alice}));
    ASSERT_EQ(subjectsOn(*theDovecot), (std::vector<std::string>{"first", "second"}));
    // The e-mail program deleted "first": its row is to be deleted at the next log-on.
    const KXUIDRecordPtr row =
        uidTable()->Record_(std::to_string(uidOf(*theDovecot, "first")), alice->accountID());
    ASSERT_TRUE(row);
    // Scheduled under the old numbering. After recreate, this UID belongs to "new", which must not
    // be deleted.
    row->setScheduledForDeletion(true);
    row->save();

    // The server makes the INBOX anew: the new message takes the UID "first" had, "first"
    // the one "second" had.
    const QByteArray fresh = "Message-ID: <new@good.example>\r\n" + ham("new");
    ASSERT_TRUE(theDovecot->recreate(kAlice, {fresh, first, second}));
    // Confirms the renumbering the rest of the test relies on: "new" now holds UID 1.
    ASSERT_EQ(uidOf(*theDovecot, "new"), 1u);
    {
        const LogCapture log;
        ASSERT_TRUE(fetchAll({alice}));
        EXPECT_EQ(log.count("the server renumbered the INBOX"), 1);
    }
    EXPECT_EQ(errors(alice->accountID()), Errors{});
    EXPECT_EQ(subjectsOn(*theDovecot), (std::vector<std::string>{"new", "first", "second"}));
    // "new" is stored after the three messages of the first fetch, and first and second are not
    // stored twice.
    EXPECT_EQ(storedSubjects(alice->accountID()),
              (std::vector<std::string>{"first", "second", "junk", "new"}));
    EXPECT_EQ(uidRows(alice->accountID()),
              uidRowsOnServer(*theDovecot, {"new", "first", "second"}));
    // The stored copies carry their new UIDs; the spam's UID is marked as the old numbering's.
    const auto stored = storedUIDs(alice->accountID());
    EXPECT_EQ(stored.at("first"), std::to_string(uidOf(*theDovecot, "first")));
    EXPECT_EQ(stored.at("second"), std::to_string(uidOf(*theDovecot, "second")));
    EXPECT_EQ(stored.at("new"), "1");
    // The spam's stored UID becomes its old number followed by "/" and more text, so it cannot be
    // taken for a UID of the new numbering.
    EXPECT_TRUE(stored.at("junk").starts_with(junk + "/")) << stored.at("junk");

    // From now on the new numbering holds: nothing new, no warning.
    const LogCapture log;
    // A third fetch under the same numbering, which should store nothing and log no renumbering.
    ASSERT_TRUE(fetchAll({alice}));
    EXPECT_EQ(log.count("the server renumbered the INBOX"), 0);
    EXPECT_EQ(storedSubjects(alice->accountID()).size(), 4u);
    EXPECT_EQ(subjectsOn(*theDovecot).size(), 3u);
}

TEST_F(ImapFetch, LogInFailsWithDovecotsTextOrSucceedsWithAQuotedPassword) {
    ASSERT_TRUE(theDovecot->deliver(kAlice, {ham("for alice")}));
    ASSERT_TRUE(theDovecot->clear(kQuoted));
    ASSERT_TRUE(theDovecot->deliver(kQuoted, {ham("for quoted")}));
    const struct {
        QString user;
        std::string password;
        std::string error; // empty: logs in
    } cases[] = {
        {kAlice, "wrong", "LOGIN: [AUTHENTICATIONFAILED] Authentication failed."},
        {kQuoted, kQuotedPassword.toStdString(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user.toStdString());
        const auto account = imapAccount(c.user.toStdString(), c.password, theDovecot->imapPort());
        ASSERT_TRUE(fetchAll({account}));
        EXPECT_EQ(myRecorder->closingStops(account->accountID()), 1);
        if (c.error.empty()) {
            EXPECT_EQ(errors(account->accountID()), Errors{});
            EXPECT_EQ(storedSubjects(account->accountID()), std::vector<std::string>{"for quoted"});
            continue;
        }
        // A refused LOGIN stops with error number -1 and Dovecot's own response text after the
        // command name.
        EXPECT_EQ(errors(account->accountID()), (Errors{{-1, c.error}}));
        EXPECT_TRUE(storedSubjects(account->accountID()).empty());
    }
    // The failed log-in leaves alice's message on the server. quoted's mailbox is not checked
    // here, because subjectsOn reads only alice's.
    EXPECT_EQ(subjectsOn(*theDovecot), std::vector<std::string>{"for alice"});
}

TEST_F(ImapFetch, AServerKilledMidMessageStopsTheFetchOnceWithNothingStored) {
    // A separate Dovecot, so killing it leaves the suite's servers running.
    TestDovecot doomed({{kAlice, "alice-pw"}});
    ASSERT_TRUE(doomed.running()) << doomed.report().toStdString();
    // Far more than the socket buffers hold: the download cannot finish once Dovecot is gone.
    ASSERT_TRUE(doomed.deliver(kAlice, {largeHam("huge", 40 * 1024 * 1024)}));
    const auto alice = imapAccount("alice", "alice-pw", doomed.imapPort());
    myWatcher->startFetchingAll(true);
    // Waits until the download of the single message has begun.
    ASSERT_TRUE(waitForStatus(alice->accountID(), "Fetching message 1 of 1..."));
    // The watcher passes on the sum of the accounts' progress, without an account.
    ASSERT_TRUE(KestrixTest::waitFor([&] {
        const auto events = myRecorder->events();
        return std::any_of(events.begin(), events.end(), [](const OVEventPtr& event) {
            return event->getNamedParameter("dataReceived").toDouble() > 0;
        });
    }));
    // Killed only after bytes have arrived, so the loss falls inside the message.
    ASSERT_TRUE(doomed.kill()) << doomed.report().toStdString();
    ASSERT_TRUE(untilSessionsEnd({alice}));
    const auto stops = errors(alice->accountID());
    ASSERT_EQ(stops.size(), 1u);
    // RemoteClosed is reported exactly once. The message leaves neither a stored copy nor a UID
    // row, so the next session fetches it anew.
    EXPECT_EQ(stops[0].first, OVMailError::RemoteClosed) << stops[0].second;
    EXPECT_EQ(myRecorder->closingStops(alice->accountID()), 1);
    EXPECT_TRUE(storedSubjects(alice->accountID()).empty());
    EXPECT_TRUE(uidRows(alice->accountID()).empty());
}

TEST_F(ImapFetch, ACancelMidMessageLogsOutAndLeavesTheMailOnTheServer) {
    ASSERT_TRUE(
        theDovecot->deliver(kAlice, {largeHam("first", 150 * 1024), ham("second"), spam("third")}));
    // The throttled relay keeps the first message, about 150 KiB, downloading when stopFetchingAll
    // runs.
    const TestRelay relay(theDovecot->imapPort(),
                          {.kind = RelayFault::Throttle, .bytes = 100 * 1024});
    ASSERT_TRUE(relay.running()) << relay.report().toStdString();
    const KestrixTest::DebugMode traced;
    const LogCapture log;
    const auto alice = imapAccount("alice", "alice-pw", relay.port());
    myWatcher->startFetchingAll(true);
    ASSERT_TRUE(waitForStatus(alice->accountID(), "Fetching message 1 of 3..."));
    // A cancel is not an error. It sends one LOGOUT, leaves all three messages on the server (the
    // spam included), and stores nothing and no UID row.
    myWatcher->stopFetchingAll();
    ASSERT_TRUE(untilSessionsEnd({alice}));
    EXPECT_EQ(errors(alice->accountID()), Errors{});
    EXPECT_EQ(myRecorder->closingStops(alice->accountID()), 1);
    EXPECT_EQ(myWatcher->NumberOfAccountsFetching(), 0);
    EXPECT_EQ(sent(log, "LOGOUT"), 1);
    EXPECT_EQ(subjectsOn(*theDovecot), (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_TRUE(storedSubjects(alice->accountID()).empty());
    EXPECT_TRUE(uidRows(alice->accountID()).empty());
}

} // namespace
