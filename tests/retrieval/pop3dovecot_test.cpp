// POP3 sessions against a real Dovecot: plain with STLS, implicit TLS, certificate and password
// failures, deletions and a silent owner. Settings are built directly; the owner records.
#include "tests/retrieval/recordingowner.h"
#include "tests/support/debugmode.h"
#include "tests/support/dovecot.h"
#include "tests/support/logcapture.h"
#include "tests/support/relay.h"
#include "tests/support/testca.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using KestrixTest::LogCapture;
using KestrixTest::RecordingOwner;
using KestrixTest::RelayFault;
using KestrixTest::TestDovecot;
using KestrixTest::TestRelay;

namespace {

// The password holds a space, a double quote and a backslash, and the log-in must carry them
// unchanged to the server.
const QString kUser = QStringLiteral("ann");
const QByteArray kPassword = "p a\"s\\s";

// Three messages with lines that POP3 must dot-stuff.
QList<QByteArray> threeMessages() {
    // Each body holds a line of a lone ".", one starting "..", and one starting ".". Received
    // bytes are compared with these exact bytes, so dot-stuffing must be undone exactly.
    QList<QByteArray> messages;
    for (int i = 1; i <= 3; ++i)
        messages << "From: a@example.org\r\nSubject: message " + QByteArray::number(i) +
                        "\r\n\r\nfirst line\r\n.\r\n..x\r\n.end\r\n";
    return messages;
}

// A message of about that many bytes, in lines of 76 characters.
QByteArray largeMessage(int number, int size) {
    // Lines of 78 bytes (76 letters and CRLF) are added until the size is reached, so the result
    // may overshoot by up to 77 bytes. Worked: a 20-byte header and size 40000 need 513 lines,
    // giving 40034 bytes. Each number uses its own letter.
    QByteArray message = "Subject: large " + QByteArray::number(number) + "\r\n\r\n";
    while (message.size() < size)
        message += QByteArray(76, char('a' + number)) + "\r\n";
    return message;
}

class Pop3Dovecot : public ::testing::Test {
protected:
    // One server serves the whole suite. SetUp empties the user's mailbox before every test, so no
    // test sees another's mail.
    static void SetUpTestSuite() {
        theDovecot =
            std::make_unique<TestDovecot>(QList<KestrixTest::MailUser>{{kUser, kPassword}});
    }
    static void TearDownTestSuite() { theDovecot.reset(); }
    void SetUp() override {
        ASSERT_TRUE(theDovecot->running()) << theDovecot->report().toStdString();
        ASSERT_TRUE(theDovecot->clear(kUser)) << theDovecot->report().toStdString();
    }

    // owner is declared before server, so it is built first and server's constructor gets a live
    // owner; destruction runs the other way.
    struct Session {
        Session(int negotiation, int port, bool trustTestCa = true,
                std::string password = kPassword.toStdString())
            : server(owner, OVMailTiming{0.02}) {
            owner.server = &server;
            auto settings = std::make_shared<OVMailConnectionSettings>();
            settings->setAddress("127.0.0.1");
            settings->setProtocol(OVMailConnectionSettings::POP3);
            settings->setSSLNegotiation(negotiation);
            // Both ports get the same value, so whichever one the negotiation mode uses reaches
            // the given port.
            settings->setStandardPort(port);
            settings->setSecurePort(port);
            settings->setUserName(kUser.toStdString());
            settings->setPassword(password);
            // Without the test CA the server's certificate is not trusted, which the certificate
            // test relies on.
            if (trustTestCa)
                settings->setCAFile(KestrixTest::testCaCertificate().toStdString());
            server.ConnectionSettings = settings;
        }
        // Points both ports at a fault-injecting relay; it must be called before run().
        void through(const TestRelay& relay) {
            ConnectionSettings().setStandardPort(relay.port());
            ConnectionSettings().setSecurePort(relay.port());
        }
        OVMailConnectionSettings& ConnectionSettings() { return *server.ConnectionSettings; }
        // LogOn starts the session. run() returns false if the owner sees no disconnect within
        // 60000 ms.
        bool run() {
            server.LogOn();
            return owner.waitUntilDisconnected(60000);
        }
        RecordingOwner owner;
        KXMailServer server;
    };

    // The UIDLs in the order the server lists them. The tests assume this is delivery order, so
    // uidls[i] belongs to the i-th message sent.
    [[nodiscard]] static std::vector<std::string> dovecotUidls() {
        std::vector<std::string> uidls;
        for (const auto& message : theDovecot->messages(kUser))
            uidls.push_back(message.uidl.toStdString());
        return uidls;
    }

    static std::unique_ptr<TestDovecot> theDovecot;
};
std::unique_ptr<TestDovecot> Pop3Dovecot::theDovecot;

TEST_F(Pop3Dovecot, AnEmptyInboxHasNoNewMail) {
    Session session(0, theDovecot->pop3Port());
    ASSERT_TRUE(session.run());
    const auto statuses = session.owner.recordedStatuses();
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "No new mail on the server."),
              statuses.end());
    EXPECT_EQ(session.owner.count("LoggedOff"), 1);
    EXPECT_TRUE(session.owner.recordedErrors().empty());
}

TEST_F(Pop3Dovecot, MessagesComeWholeOverStlsAndImplicitTls) {
    const struct {
        const char* name;
        int negotiation;
        quint16 port;
    } cases[] = {{"STLS on the plain port", 0, theDovecot->pop3Port()},
                 {"STLS required", OVMailConnectionSettings::RequireStartTls,
                  theDovecot->pop3Port()},
                 {"implicit TLS", 2, theDovecot->pop3sPort()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The mailbox is refilled for each case, so the UIDL order matches sent[i] again.
        ASSERT_TRUE(theDovecot->clear(kUser));
        ASSERT_TRUE(theDovecot->deliver(kUser, threeMessages()));
        LogCapture log;
        Session session(c.negotiation, c.port);
        ASSERT_TRUE(session.run());
        EXPECT_TRUE(session.owner.recordedErrors().empty());
        const auto uidls = dovecotUidls();
        ASSERT_EQ(uidls.size(), 3u);
        EXPECT_EQ(session.owner.uids("UIDsFound"), uidls);
        const auto received = session.owner.receivedMessages();
        const QList<QByteArray> sent = threeMessages();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(received.at(uidls[std::size_t(i)]), sent[i].toStdString());
        // Even in mode 0, a server that offers STLS must not cause the "offers no STLS" warning.
        EXPECT_EQ(log.count("OVPOPSocket.connectionEstablished"), 1);
        EXPECT_EQ(log.count("OVPOPSocket.LoginSuccessful"), 1);
        EXPECT_EQ(log.count("offers no STLS"), 0);
        EXPECT_EQ(session.owner.count("LoggedOff"), 1);
        EXPECT_EQ(session.owner.count("Disconnected"), 1);
    }
}

TEST_F(Pop3Dovecot, AnUntrustedCertificateFailsBeforeTheLogIn) {
    // The log size is remembered, so only lines written during this test are searched for a
    // log-in.
    const qsizetype logBefore = theDovecot->log().size();
    for (const int negotiation : {0, 2}) {
        SCOPED_TRACE(negotiation);
        // With the CA not trusted, both modes must end in one fatal certificate error before any
        // USER or PASS.
        Session session(negotiation,
                        negotiation == 0 ? theDovecot->pop3Port() : theDovecot->pop3sPort(), false);
        ASSERT_TRUE(session.run());
        const auto errors = session.owner.recordedErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].number, OVMailError::Certificate);
        EXPECT_TRUE(
            errors[0].message.starts_with("The server's certificate could not be verified: "))
            << errors[0].message;
        EXPECT_TRUE(errors[0].fatal);
    }
    const QByteArray logged = theDovecot->log().mid(logBefore);
    EXPECT_FALSE(logged.contains("user=<ann>")) << "no log-in reached Dovecot:\n"
                                                << logged.toStdString();
}

TEST_F(Pop3Dovecot, ATlsAccountOnThePlainPortFailsWithoutFallingBack) {
    // Implicit TLS against the plain port must fail as Refused and must not retry without TLS.
    Session session(2, theDovecot->pop3Port());
    ASSERT_TRUE(session.run());
    const auto errors = session.owner.recordedErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].number, OVMailError::Refused);
    EXPECT_FALSE(session.owner.seen("LoggedIn"));
}

TEST_F(Pop3Dovecot, AWrongPasswordIsFatalAndListsNothing) {
    // DebugMode makes the log carry the protocol lines that are counted below.
    const KestrixTest::DebugMode traced;
    LogCapture log;
    Session session(0, theDovecot->pop3Port(), true, "wrong");
    ASSERT_TRUE(session.run());
    KestrixTest::expectOneError(session.owner, 1, "-ERR [AUTH] Authentication failed.", true);
    EXPECT_EQ(log.count("> LIST"), 0);
    // PASS is logged masked, and the wrong password appears in no log line.
    EXPECT_EQ(log.count("> PASS ********"), 1);
    EXPECT_EQ(log.count("wrong"), 0);
}

TEST_F(Pop3Dovecot, DeletionsRunNextInOrderAndAreGoneAfterQuit) {
    // Four messages, the last a copy of the first; the server still gives it a UIDL of its own, so
    // four are expected.
    ASSERT_TRUE(theDovecot->deliver(kUser, threeMessages() << threeMessages()[0]));
    const auto uidls = dovecotUidls();
    ASSERT_EQ(uidls.size(), 4u);
    const KestrixTest::DebugMode traced;
    LogCapture log;
    Session session(0, theDovecot->pop3Port());
    // Trace: the skipped messages 1 and 2 are never fetched, so RETR 3 comes first. On it,
    // deleting uidls[1] and uidls[0] sends DELE 2 and DELE 1 in the given order before RETR 4. On
    // message 4, DELE 4 follows.
    session.owner.skip = {uidls[0], uidls[1]};
    session.owner.onMessage = [&](const OVMailMessagePtr& message) {
        if (message->uid == uidls[2])
            (void)session.server.Delete({uidls[1], uidls[0]});
        if (message->uid == uidls[3])
            (void)session.server.Delete({uidls[3]});
    };
    ASSERT_TRUE(session.run());
    std::vector<std::string> commands;
    for (const auto& line : log.messages()) {
        // A logged command is the text after the ": > " marker.
        const auto at = line.find(": > ");
        if (at != std::string::npos &&
            (line.find("RETR") != std::string::npos || line.find("DELE") != std::string::npos))
            commands.push_back(line.substr(at + 4));
    }
    EXPECT_EQ(commands,
              (std::vector<std::string>{"RETR 3", "DELE 2", "DELE 1", "RETR 4", "DELE 4"}));
    EXPECT_EQ(dovecotUidls(), std::vector<std::string>{uidls[2]});
    // Deletions of skipped messages are reported under UIDsDeleted, and those of newly fetched
    // ones under UIDsNewDeleted.
    EXPECT_EQ(session.owner.uids("UIDsDeleted"), (std::vector<std::string>{uidls[0], uidls[1]}));
    EXPECT_EQ(session.owner.uids("UIDsNewDeleted"), std::vector<std::string>{uidls[3]});
    EXPECT_EQ(session.owner.uids("UIDsFound"), std::vector<std::string>{uidls[2]});
}

TEST_F(Pop3Dovecot, AnOwnerThatNeverReportsGetsFiveKeepAlivesThenALogOff) {
    ASSERT_TRUE(theDovecot->deliver(kUser, threeMessages().mid(0, 1)));
    const auto uidls = dovecotUidls();
    const KestrixTest::DebugMode traced;
    LogCapture log;
    Session session(0, theDovecot->pop3Port());
    // The owner never reports the message as processed. The session then sends five NOOPs and logs
    // off, and QUIT still commits the deletion.
    session.owner.reportProcessed = false;
    session.owner.onMessage = [&](const OVMailMessagePtr& m) {
        (void)session.server.Delete({m->uid});
    };
    ASSERT_TRUE(session.run());
    EXPECT_EQ(log.count("> NOOP"), 5);
    EXPECT_EQ(log.count("> QUIT"), 1);
    EXPECT_EQ(session.owner.count("LoggedOff"), 1);
    EXPECT_EQ(session.owner.count("Disconnected"), 1);
    EXPECT_TRUE(dovecotUidls().empty()) << "the log-off committed the deletion";
    EXPECT_EQ(session.owner.uids("UIDsNewDeleted"), uidls);
}

TEST_F(Pop3Dovecot, ALineCutDuringTheSecondMessageLosesNothing) {
    ASSERT_TRUE(theDovecot->deliver(
        kUser, {largeMessage(1, 40000), largeMessage(2, 40000), largeMessage(3, 40000)}));
    const auto uidls = dovecotUidls();
    // Each message is about 40 KB. The cut after 65 KiB (66560 bytes) falls inside the second
    // message, and only on the first connection.
    const TestRelay relay(theDovecot->pop3Port(),
                          {.kind = RelayFault::Cut, .bytes = 65 * 1024, .connections = 1});
    ASSERT_TRUE(relay.running()) << relay.report().toStdString();
    Session session(0, 0);
    session.through(relay);
    session.owner.onMessage = [&](const OVMailMessagePtr& m) {
        (void)session.server.Delete({m->uid});
    };
    ASSERT_TRUE(session.run());
    const auto errors = session.owner.recordedErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].number, OVMailError::RemoteClosed);
    EXPECT_TRUE(errors[0].fatal);
    const auto received = session.owner.receivedMessages();
    EXPECT_EQ(received.size(), 1u) << "the second message is not handed on half";
    EXPECT_TRUE(received.contains(uidls[0]));
    // Deleting message 1 was requested, but without QUIT it is never committed. It is reported as
    // possibly not deleted, and the server still holds all three.
    EXPECT_EQ(session.owner.uids("UIDsPossiblyNotDeleted"), std::vector<std::string>{uidls[0]});
    EXPECT_FALSE(session.owner.seen("LoggedOff"));
    EXPECT_EQ(session.owner.count("Disconnected"), 1);
    EXPECT_EQ(dovecotUidls(), uidls);

    // The relay cuts only once, so a second session through it lists all three messages again.
    Session next(0, 0);
    next.through(relay);
    ASSERT_TRUE(next.run());
    EXPECT_EQ(next.owner.uids("UIDsFound"), uidls);
}

TEST_F(Pop3Dovecot, AStalledLineTimesOutWithoutALogOff) {
    ASSERT_TRUE(theDovecot->deliver(kUser, {largeMessage(1, 40000), largeMessage(2, 40000)}));
    // The stall after 30 KiB falls inside the first 40 KB message, so nothing completes. The
    // time-out ends the session without QUIT.
    const TestRelay relay(theDovecot->pop3Port(), {.kind = RelayFault::Stall, .bytes = 30 * 1024});
    ASSERT_TRUE(relay.running()) << relay.report().toStdString();
    const KestrixTest::DebugMode traced;
    LogCapture log;
    Session session(0, 0);
    session.through(relay);
    ASSERT_TRUE(session.run());
    const auto errors = session.owner.recordedErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].number, OVMailError::Timeout);
    EXPECT_EQ(log.count("> QUIT"), 0);
    EXPECT_TRUE(session.owner.receivedMessages().empty());
    EXPECT_EQ(session.owner.count("Disconnected"), 1);
}

TEST_F(Pop3Dovecot, ASlowDownloadCompletesWithRisingProgress) {
    const QByteArray message = largeMessage(1, 100 * 1024);
    ASSERT_TRUE(theDovecot->deliver(kUser, {message}));
    // 10 s at 10 KiB/s, while the scaled time-out of a message this size is 1.8 s: only the
    // progress of the download keeps it alive.
    const TestRelay relay(theDovecot->pop3Port(), {.kind = RelayFault::Throttle, .bytes = 10240});
    ASSERT_TRUE(relay.running()) << relay.report().toStdString();
    Session session(0, 0);
    session.through(relay);
    ASSERT_TRUE(session.run());
    EXPECT_TRUE(session.owner.recordedErrors().empty());
    ASSERT_EQ(session.owner.receivedMessages().size(), 1u);
    EXPECT_EQ(session.owner.receivedMessages().begin()->second, message.toStdString());
    std::vector<double> during;
    // Only entries with a known total count. More than five are required, and is_sorted allows
    // equal neighbours, so progress never goes back.
    for (const auto& [received, total] : session.owner.recordedProgress()) {
        if (total > 0)
            during.push_back(received);
    }
    EXPECT_GT(during.size(), 5u);
    EXPECT_TRUE(std::is_sorted(during.begin(), during.end()));
}

} // namespace
