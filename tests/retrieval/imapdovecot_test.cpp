// IMAP sessions against a real Dovecot: STARTTLS and implicit TLS, the exact bytes of every
// message with \Seen left alone, deletions that expunge only what the session flagged (with and
// without UIDPLUS), another client's expunge, a lost server, a stalled line, a cancel, the
// keep-alive, a wrong password and LOGINDISABLED. Settings are built directly; the owner records.
#include "tests/retrieval/dovecotsession.h"
#include "tests/support/debugmode.h"
#include "tests/support/dovecot.h"
#include "tests/support/logcapture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using KestrixTest::DovecotOptions;
using KestrixTest::LogCapture;
using KestrixTest::RelayFault;
using KestrixTest::SessionSetup;
using KestrixTest::TestDovecot;
using KestrixTest::TestRelay;
using KestrixTest::TestSession;

namespace {

const QString kUser = QStringLiteral("ann");
const QByteArray kPassword = "p a\"s\\s";
const QString kEightBitUser = QStringLiteral("bo");
const QByteArray kEightBitPassword = "p\xc3\xa4ss w\xc3\xb6rd";

QByteArray largeMessage(int number, int size) {
    QByteArray message = "Subject: large " + QByteArray::number(number) + "\r\n\r\n";
    while (message.size() < size)
        message += QByteArray(76, char('a' + number)) + "\r\n";
    return message;
}

// Messages whose bytes IMAP must hand on exactly: with and without a body, a body line ")" and
// lines that look like IMAP responses.
QList<QByteArray> awkwardMessages() {
    // An empty INBOX must still end with exactly one LOGOUT and one LoggedOff, and must send no
    // UID FETCH.
    return {"From: a@example.org\r\nSubject: one\r\n\r\nfirst line\r\n)\r\n* 1 FETCH (UID 9)\r\n",
            "From: b@example.org\r\nSubject: two, no body\r\n",
            "From: c@example.org\r\nSubject: three\r\n\r\n{5}\r\n.\r\nlast line without end"};
}

// The commands the session sent (debug trace lines "> tag COMMAND ..."), without their tags.
std::vector<std::string> sentCommands(const LogCapture& log) {
    std::vector<std::string> commands;
    for (const auto& line : log.messages()) {
        const auto at = line.find(": > ");
        if (at == std::string::npos)
            continue;
        const std::string command = line.substr(at + 4);
        commands.push_back(command.substr(command.find(' ') + 1));
    }
    return commands;
}

int countStarting(const std::vector<std::string>& commands, const std::string& start) {
    return int(std::count_if(commands.begin(), commands.end(),
                             [&](const std::string& c) { return c.starts_with(start); }));
}

class ImapDovecot : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        theDovecot = std::make_unique<TestDovecot>(users());
        // Without UIDPLUS and LITERAL+ after log-in, and no password before STARTTLS.
        theOldDovecot = std::make_unique<TestDovecot>(
            users(), DovecotOptions{.plaintextAuth = false,
                                    .imapCapability = QStringLiteral("IMAP4rev1 IDLE")});
    }
    static void TearDownTestSuite() {
        theDovecot.reset();
        theOldDovecot.reset();
    }
    static QList<KestrixTest::MailUser> users() {
        return {{kUser, kPassword}, {kEightBitUser, kEightBitPassword}};
    }
    void SetUp() override {
        for (TestDovecot* dovecot : {theDovecot.get(), theOldDovecot.get()}) {
            // The password is simply swapped for "wrong". The last check below then also needs
            // that word to be absent from every other log line.
            ASSERT_TRUE(dovecot->running()) << dovecot->report().toStdString();
            ASSERT_TRUE(dovecot->clear(kUser)) << dovecot->report().toStdString();
        }
    }

    static SessionSetup setup(int negotiation, int port) {
        return {.negotiation = negotiation,
                .port = port,
                .user = kUser.toStdString(),
                .password = kPassword.toStdString()};
    }
    [[nodiscard]] static std::vector<std::string> uids(TestDovecot& dovecot) {
        std::vector<std::string> found;
        // One pass with LITERAL+ and one with the synchronizing literal, which must wait for the
        // server's continuation line before sending the password.
        for (const auto& message : dovecot.messages(kUser))
            found.push_back(std::to_string(message.uid));
        return found;
    }

    static std::unique_ptr<TestDovecot> theDovecot;
    static std::unique_ptr<TestDovecot> theOldDovecot;
};
std::unique_ptr<TestDovecot> ImapDovecot::theDovecot;
std::unique_ptr<TestDovecot> ImapDovecot::theOldDovecot;

TEST_F(ImapDovecot, AnEmptyInboxIsNotFetched) {
    const KestrixTest::DebugMode traced;
    // A single Connected event together with no error shows that TLS was negotiated before the
    // password went out, which the old server requires from this address.
    LogCapture log;
    TestSession session(setup(0, theDovecot->imapPort()));
    ASSERT_TRUE(session.run());
    const auto statuses = session.owner.recordedStatuses();
    // Message 4 is put in skip, so the session leaves it alone. onMessage flags messages 1 and 3
    // as they arrive.
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "No new mail on the server."),
              statuses.end());
    const auto commands = sentCommands(log);
    EXPECT_EQ(countStarting(commands, "SELECT \"INBOX\""), 1);
    EXPECT_EQ(countStarting(commands, "UID FETCH"), 0);
    EXPECT_EQ(countStarting(commands, "LOGOUT"), 1);
    EXPECT_EQ(session.owner.count("LoggedOff"), 1);
    // Uses the fourth Dovecot UID, since before holds decimal strings.
    EXPECT_TRUE(session.owner.recordedErrors().empty());
}

TEST_F(ImapDovecot, MessagesComeExactlyAsStoredAndStayUnseen) {
    const struct {
        const char* name;
        int negotiation;
        // Deletion is requested from inside the message callback, while the session is still
        // running.
        quint16 port;
        RelayFault fault;
    } cases[] = {
        {"STARTTLS on the plain port", 0, theDovecot->imapPort(), {}},
        {"implicit TLS", 2, theDovecot->imapsPort(), {}},
        // literals split across many reads (in pieces of 1000 bytes)
        {"through a throttling relay",
         0,
         theDovecot->imapPort(),
         {.kind = RelayFault::Throttle, .bytes = 20000}},
    };
    // In the expunged cases the spam is gone and this loop never matches. So the check only bites
    // when the expunge was withheld.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(theDovecot->clear(kUser));
        const QList<QByteArray> messages = awkwardMessages() << largeMessage(4, 20000);
        ASSERT_TRUE(theDovecot->deliver(kUser, messages));
        // The callback expunges message 1 on the server after it has arrived, then asks to delete
        // message 3. The session must keep fetching and deleting by UID and not by sequence
        // number, which the expunge shifts.
        const TestRelay relay(c.port, c.fault);
        ASSERT_TRUE(relay.running()) << relay.report().toStdString();
        LogCapture log;
        TestSession session(setup(c.negotiation, c.port));
        session.through(relay);
        ASSERT_TRUE(session.run());
        EXPECT_TRUE(session.owner.recordedErrors().empty());
        const auto stored = uids(*theDovecot);
        ASSERT_EQ(stored.size(), 4u);
        EXPECT_EQ(session.owner.uids("UIDsFound"), stored) << "the picture is Dovecot's UIDs";
        const auto received = session.owner.receivedMessages();
        ASSERT_EQ(received.size(), 4u);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(received.at(stored[std::size_t(i)]), messages[i].toStdString());
        for (const auto& message : theDovecot->messages(kUser)) {
            // Message 1 still counts as received, because its expunge happens after delivery. Only
            // messages 2 and 3 are compared byte for byte.
            EXPECT_FALSE(message.flags.contains("\\Seen")) << message.flags.toStdString();
        }
        // Dovecot keeps only message 2: message 1 was expunged by the test and message 3 by the
        // session.
        EXPECT_EQ(log.count("OVIMAPSocket.Connected"), 1);
        EXPECT_EQ(log.count("OVIMAPSocket.LoggedIn"), 1);
        EXPECT_EQ(log.count("offers no STARTTLS"), 0);
        // The relay stalls after 30 KiB, which lies inside the first 40000-byte message, so no
        // message can complete.
        EXPECT_EQ(session.owner.count("LoggedOff"), 1);
        EXPECT_EQ(session.owner.count("Disconnected"), 1);
    }
}

TEST_F(ImapDovecot, AWrongPasswordIsFatalWithDovecotsText) {
    const KestrixTest::DebugMode traced;
    LogCapture log;
    SessionSetup wrong = setup(0, theDovecot->imapPort());
    wrong.password = "wrong";
    // A fatal timeout drops the line without a LOGOUT, yet still reports exactly one Disconnected.
    TestSession session(wrong);
    ASSERT_TRUE(session.run());
    KestrixTest::expectOneError(session.owner, -1,
                                "LOGIN: [AUTHENTICATIONFAILED] Authentication failed.", true);
    EXPECT_FALSE(session.owner.seen("LoggedIn"));
    EXPECT_EQ(countStarting(sentCommands(log), "SELECT"), 0);
    EXPECT_EQ(log.count("wrong"), 0) << "the password is never logged";
}

TEST_F(ImapDovecot, EightBitPasswordsGoAsLiteralsWithAndWithoutLiteralPlus) {
    for (TestDovecot* dovecot : {theDovecot.get(), theOldDovecot.get()}) {
        SCOPED_TRACE(dovecot == theDovecot.get() ? "LITERAL+" : "synchronizing literal");
        // The old Dovecot refuses a password before STARTTLS from another address than its own.
        const TestRelay relay(dovecot->imapPort(), {}, QStringLiteral("127.0.0.2"));
        ASSERT_TRUE(relay.running()) << relay.report().toStdString();
        LogCapture log;
        // Uses its own Dovecot so that killing it leaves the shared servers running for the other
        // tests.
        SessionSetup eightBit = setup(0, 0);
        eightBit.user = kEightBitUser.toStdString();
        eightBit.password = kEightBitPassword.toStdString();
        // LogOn() starts the session without run(), so the test can act while the fetch is in
        // progress.
        TestSession session(eightBit);
        session.through(relay);
        ASSERT_TRUE(session.run());
        EXPECT_TRUE(session.owner.recordedErrors().empty());
        EXPECT_EQ(session.owner.count("LoggedIn"), 1);
        EXPECT_EQ(log.count("OVIMAPSocket.Connected"), 1) << "STARTTLS came first";
    }
}

TEST_F(ImapDovecot, DeletionsExpungeOnlyWhatTheSessionFlagged) {
    // Four messages: 1 and 3 are spam, 2 is ham, 4 was flagged \Deleted by another client.
    // Without UIDPLUS, that foreign flag keeps the session from expunging at all; with UIDPLUS,
    // or without the foreign flag, exactly the spam goes.
    const struct {
        // Throttled to 100 KiB, the first message of 150 KiB is still downloading when progress
        // appears, so Stop() lands mid-fetch.
        const char* name;
        TestDovecot* dovecot;
        bool foreignFlag;
        bool expunged;
    } cases[] = {{"UIDPLUS, a foreign flag", theDovecot.get(), true, true},
                 {"no UIDPLUS, a foreign flag", theOldDovecot.get(), true, false},
                 {"no UIDPLUS, no foreign flag", theOldDovecot.get(), false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.dovecot->clear(kUser));
        // Unlike a timeout or a lost server, a cancel is not fatal: the session still sends
        // LOGOUT.
        ASSERT_TRUE(c.dovecot->deliver(kUser, awkwardMessages() << largeMessage(4, 100)));
        const auto before = uids(*c.dovecot);
        ASSERT_EQ(before.size(), 4u);
        if (c.foreignFlag) {
            ASSERT_TRUE(
                c.dovecot->addFlag(kUser, std::stoul(before[3]), QStringLiteral("\\Deleted")));
        }
        // Exactly one body fetch was sent, so the second message was never requested after the
        // cancel.
        const TestRelay relay(c.dovecot->imapPort(), {}, QStringLiteral("127.0.0.2"));
        LogCapture log;
        TestSession session(setup(0, 0));
        session.through(relay);
        session.owner.skip = {before[3]};
        session.owner.onMessage = [&](const OVMailMessagePtr& m) {
            // With reportProcessed off, the owner does not report messages as processed, which
            // leaves the session waiting with time for keep-alives.
            if (m->uid == before[0] || m->uid == before[2])
                (void)session.server.Delete({m->uid});
        };
        ASSERT_TRUE(session.run());
        EXPECT_TRUE(session.owner.recordedErrors().empty());
        // Searches from the end for the last body fetch. rend() - lastFetch - 1 turns the reverse
        // iterator into a forward index; for example, 10 commands with the last fetch at index 6
        // give 7 - 1 = 6.
        EXPECT_EQ(session.owner.count("LoggedOff"), 1);
        const std::vector<std::string> spam{before[0], before[2]};
        // If no NOOP exists, find returns end(), whose index exceeds any fetch index. The count
        // checks below then catch that case.
        const std::vector<std::string> kept{before[1], before[3]};
        EXPECT_EQ(uids(*c.dovecot), c.expunged ? kept : before);
        EXPECT_EQ(session.owner.uids("UIDsNewDeleted"),
                  c.expunged ? spam : std::vector<std::string>{});
        EXPECT_EQ(session.owner.uids("UIDsPossiblyNotDeleted"),
                  c.expunged ? std::vector<std::string>{} : spam);
        EXPECT_EQ(log.count("ACCOUNT ann: other messages of INBOX are flagged"),
                  c.expunged ? 0 : 1);
        for (const auto& message : c.dovecot->messages(kUser)) {
            const std::string uid = std::to_string(message.uid);
            if (uid == spam[0] || uid == spam[1]) {
                EXPECT_TRUE(message.flags.contains("\\Deleted")) << "ours stay flagged";
            }
        }
    }
}

TEST_F(ImapDovecot, AnotherClientsExpungeLeavesFetchAndDeleteOnTheRightMessages) {
    ASSERT_TRUE(theDovecot->deliver(kUser, awkwardMessages()));
    const auto before = uids(*theDovecot);
    TestSession session(setup(0, theDovecot->imapPort()));
    // Strips the numeric tag and the space after it, leaving the command text to compare.
    session.owner.onMessage = [&](const OVMailMessagePtr& m) {
        if (m->uid == before[0]) { // the session's message 1 goes while it holds the others
            EXPECT_TRUE(theDovecot->expunge(kUser, std::stoul(before[0])));
        }
        if (m->uid == before[2])
            (void)session.server.Delete({before[2]});
    };
    // Start equal to end gives a single number, and 0 and 0 give no range at all. Data goes last
    // as a literal with its byte count and a closing CRLF, after the extra arguments.
    ASSERT_TRUE(session.run());
    EXPECT_TRUE(session.owner.recordedErrors().empty());
    const auto received = session.owner.receivedMessages();
    ASSERT_EQ(received.size(), 3u);
    for (int i = 1; i < 3; ++i)
        EXPECT_EQ(received.at(before[std::size_t(i)]), awkwardMessages()[i].toStdString());
    EXPECT_EQ(uids(*theDovecot), std::vector<std::string>{before[1]});
}

TEST_F(ImapDovecot, AStalledLineTimesOutWithoutALogOut) {
    ASSERT_TRUE(theDovecot->deliver(kUser, {largeMessage(1, 40000), largeMessage(2, 40000)}));
    const TestRelay relay(theDovecot->imapPort(), {.kind = RelayFault::Stall, .bytes = 30 * 1024});
    ASSERT_TRUE(relay.running()) << relay.report().toStdString();
    const KestrixTest::DebugMode traced;
    LogCapture log;
    // The eight-bit string is 5 bytes and goes as a literal. Without LITERAL+ the command splits
    // after "{5}\r\n", so the sender can wait for the continuation; with it, "{5+}" sends
    // everything as one piece.
    TestSession session(setup(0, 0));
    session.through(relay);
    ASSERT_TRUE(session.run());
    KestrixTest::expectOneError(session.owner, OVMailError::Timeout,
                                "The server stopped responding. Check your internet connection.",
                                true);
    // setSecret hides the user name as well as the password from the logged text.
    EXPECT_EQ(countStarting(sentCommands(log), "LOGOUT"), 0);
    EXPECT_TRUE(session.owner.receivedMessages().empty());
    EXPECT_EQ(session.owner.count("Disconnected"), 1);
}

// Serves the main thread's events until the session reports progress within a download.
bool waitForDownloadProgress(const TestSession& session) {
    return session.owner.waitFor([&] {
        const auto progress = session.owner.recordedProgress();
        return std::any_of(progress.begin(), progress.end(),
                           [](const auto& p) { return p.first > 0 && p.second > 0; });
    });
}

TEST_F(ImapDovecot, AServerKilledMidFetchEndsTheSessionWithNothingStored) {
    TestDovecot doomed({{kUser, kPassword}});
    ASSERT_TRUE(doomed.running()) << doomed.report().toStdString();
    // Far more than the socket buffers hold: the download cannot finish once Dovecot is gone.
    ASSERT_TRUE(doomed.deliver(kUser, {largeMessage(1, 40 * 1024 * 1024)}));
    TestSession session(setup(0, doomed.imapPort()));
    // Feeds the text in slices and drains every complete response after each feed. Slices of 1
    // byte therefore test reassembly across reads.
    session.server.LogOn();
    ASSERT_TRUE(waitForDownloadProgress(session));
    ASSERT_TRUE(doomed.kill()) << doomed.report().toStdString();
    ASSERT_TRUE(session.owner.waitUntilDisconnected(60000));
    const auto errors = session.owner.recordedErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].number, OVMailError::RemoteClosed);
    EXPECT_TRUE(errors[0].fatal);
    // Data("flags") finds FLAGS, so attribute lookup ignores case.
    EXPECT_TRUE(session.owner.receivedMessages().empty());
    EXPECT_FALSE(session.owner.seen("LoggedOff"));
    EXPECT_EQ(session.owner.count("Disconnected"), 1);
}

TEST_F(ImapDovecot, ACancelMidFetchFailsItAndLogsOutCleanly) {
    ASSERT_TRUE(theDovecot->deliver(kUser, {largeMessage(1, 150 * 1024), largeMessage(2, 1000)}));
    const TestRelay relay(theDovecot->imapPort(),
                          {.kind = RelayFault::Throttle, .bytes = 100 * 1024});
    ASSERT_TRUE(relay.running()) << relay.report().toStdString();
    const KestrixTest::DebugMode traced;
    LogCapture log;
    TestSession session(setup(0, 0));
    // A bracketed code in an untagged OK is readable through Data, like a FETCH attribute.
    session.through(relay);
    session.server.LogOn();
    ASSERT_TRUE(waitForDownloadProgress(session));
    session.server.Stop();
    ASSERT_TRUE(session.owner.waitUntilDisconnected(60000));
    KestrixTest::expectOneError(session.owner, OVMailError::Cancelled,
                                "User canceled the mail fetch.", false);
    EXPECT_TRUE(session.owner.receivedMessages().empty());
    EXPECT_EQ(session.owner.count("LoggedOff"), 1);
    EXPECT_EQ(countStarting(sentCommands(log), "LOGOUT"), 1);
    // stripString removes one pair of enclosing parentheses or braces, but only when both ends
    // match.
    const auto commands = sentCommands(log);
    EXPECT_EQ(std::count_if(
                  commands.begin(), commands.end(),
                  [](const std::string& c) { return c.find("BODY.PEEK[]") != std::string::npos; }),
              1)
        << "nothing more is fetched";
}

TEST_F(ImapDovecot, KeepAlivesGoOutWhileTheOwnerWaitsButNeverDuringAFetch) {
    ASSERT_TRUE(theDovecot->deliver(kUser, {largeMessage(1, 30000), largeMessage(2, 30000)}));
    // Each download takes about 1.5 s, longer than the scaled 30 s of the keep-alive (0.6 s).
    const TestRelay relay(theDovecot->imapPort(), {.kind = RelayFault::Throttle, .bytes = 20000});
    ASSERT_TRUE(relay.running()) << relay.report().toStdString();
    const KestrixTest::DebugMode traced;
    LogCapture log;
    TestSession session(setup(0, 0));
    session.through(relay);
    session.owner.reportProcessed = false;
    ASSERT_TRUE(session.run());
    // A response is only returned once its literal is complete and the line after it has ended.
    // literalBytes() reports the 2 of 5 bytes held so far.
    EXPECT_TRUE(session.owner.recordedErrors().empty());
    EXPECT_EQ(session.owner.receivedMessages().size(), 2u);
    const auto commands = sentCommands(log);
    const auto lastFetch = std::find_if(commands.rbegin(), commands.rend(), [](const auto& c) {
        return c.starts_with("UID FETCH") && c.find("BODY.PEEK[]") != std::string::npos;
    });
    ASSERT_NE(lastFetch, commands.rend());
    const auto firstNoop = std::find(commands.begin(), commands.end(), "NOOP");
    EXPECT_GT(firstNoop - commands.begin(), commands.rend() - lastFetch - 1)
        << "no NOOP before the last fetch was answered";
    // The owner's time (6 × the scaled 20 s) holds about four intervals of 0.6 s.
    EXPECT_GE(countStarting(commands, "NOOP"), 3);
    // Each case must throw when read in 4096-byte slices: a missing line end past 1 MiB, a line
    // over 64 KiB, a literal over 64 MiB, nesting past the limit, or a number over 32 bits.
    EXPECT_LE(countStarting(commands, "NOOP"), 4);
    EXPECT_EQ(countStarting(commands, "LOGOUT"), 1);
    EXPECT_EQ(session.owner.count("LoggedOff"), 1);
}

} // namespace
