/*
 * Checks the test Dovecot fixture end to end. Messages are delivered through the fixture and
 * inspected with its messages() view, then read back by the Python client readmail.py over POP3
 * and IMAP in plain, STARTTLS and implicit TLS modes, with SHA-256 digests comparing what arrives
 * against what was sent. Further tests cover log lines for logins and failed logins, clearing,
 * flagging, expunging and recreating a mailbox, fetchmail runs, STARTTLS-only login from a
 * non-local address through a relay, error reports, and two instances running side by side.
 * DovecotFixture starts a server with two users before each test and stops the test when it is not
 * running.
 */
#include "tests/support/dovecot.h"
#include "tests/support/ports.h"
#include "tests/support/program.h"
#include "tests/support/relay.h"
#include "tests/support/testca.h"
#include "tests/support/testenv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

using KestrixTest::ProgramRun;
using KestrixTest::TestDovecot;

// One of the two users that DovecotFixture creates, and the name every client here logs in with.
const QString kUser = QStringLiteral("alice");
// The raw literal holds a space, a double quote and a backslash, so each successful login with it
// shows that these characters pass unchanged through the client's command line and the login
// exchange.
const QByteArray kPassword = R"(p a"s\s)";

// Message n uses bare \n line endings and ends with lines that start with a dot, which POP3
// retrieval byte-stuffs and unstuffs, so a dropped or doubled dot would change the digest the
// tests compare.
QByteArray message(int n) {
    return QStringLiteral("From: Sender %1 <sender%1@example.com>\nTo: alice@localhost\n"
                          "Subject: Test message %1\nMessage-ID: <test%1@example.com>\n\n"
                          "Body of message %1.\n.\n..x\n")
        .arg(n)
        .toUtf8();
}

// Index i holds message(i + 1); listings and stored entries are matched to these messages by
// position.
const QList<QByteArray> kMessages{message(1), message(2), message(3)};

// readmail.py prints "<POP3 UIDL or IMAP UID> <SHA-256 of the message>" per message.
ProgramRun readMail(const QString& protocol, const QString& mode, quint16 port,
                    const QByteArray& password, const QString& caFile) {
    // The script takes protocol, mode, port, user and password in that order, with the CA file as
    // an optional last argument.
    QStringList arguments{QStringLiteral(KESTRIX_SOURCE_DIR "/tests/servers/readmail.py"),
                          protocol,
                          mode,
                          QString::number(port),
                          kUser,
                          QString::fromUtf8(password)};
    // With an empty caFile the argument is left out, and the TLS tests that do this expect the
    // client to refuse the server's certificate.
    if (!caFile.isEmpty())
        arguments << caFile;
    // The client inherits the whole environment and gets at most 60 s to finish.
    return KestrixTest::runProgram(KestrixTest::python(), arguments,
                                   QProcessEnvironment::systemEnvironment(),
                                   std::chrono::seconds(60));
}

// Pairs names[i] with the SHA-256 hex of kMessages[i], one line each, so names must not have more
// entries than kMessages. For {"1", "2", "3"} the result is three lines, the first being "1 "
// followed by the digest of message 1.
QByteArray expectedListing(const QList<QByteArray>& names) {
    QByteArray listing;
    for (int i = 0; i < names.size(); ++i) {
        listing += names[i] + ' ' +
                   QCryptographicHash::hash(kMessages[i], QCryptographicHash::Sha256).toHex() +
                   '\n';
    }
    return listing;
}

class DovecotFixture : public ::testing::Test {
protected:
    // An ASSERT failure in SetUp skips the test body, and the report tells why the server did not
    // come up.
    void SetUp() override { ASSERT_TRUE(server.running()) << server.report().toStdString(); }

    // Two users: alice with kPassword and bob with "secret2"; bob's mailbox is read only to show
    // that delivering to alice leaves it untouched.
    TestDovecot server{{{kUser, kPassword}, {QStringLiteral("bob"), "secret2"}}};
};

TEST_F(DovecotFixture, RealClientsReadTheDeliveredMailOverEveryTransport) {
    ASSERT_TRUE(server.deliver(kUser, kMessages)) << server.report().toStdString();
    const QList<KestrixTest::StoredMessage> stored = server.messages(kUser);
    ASSERT_EQ(stored.size(), 3) << server.report().toStdString();
    QList<QByteArray> uidls;
    for (int i = 0; i < 3; ++i) {
        // A fresh mailbox numbers UIDs from 1 in delivery order, and each stored size equals the
        // bytes delivered.
        EXPECT_EQ(stored[i].uid, quint32(i + 1));
        EXPECT_EQ(stored[i].subject, QByteArray("Test message ") + QByteArray::number(i + 1));
        EXPECT_EQ(stored[i].size, kMessages[i].size());
        // POP3 names messages by the UIDLs Dovecot assigned, so the POP3 listing is built from
        // these, while IMAP names them by UID 1 to 3.
        uidls << stored[i].uidl;
    }
    const QByteArray byPop3 = expectedListing(uidls);
    const QByteArray byImap = expectedListing({"1", "2", "3"});
    // listing refers to byPop3 or byImap, both of which outlive the loop below.
    const struct {
        const char* protocol;
        const char* mode;
        quint16 port;
        const QByteArray& listing;
    } cases[] = {
        {"pop3", "plain", server.pop3Port(), byPop3},
        {"pop3", "starttls", server.pop3Port(), byPop3},
        {"pop3", "tls", server.pop3sPort(), byPop3},
        {"imap", "plain", server.imapPort(), byImap},
        {"imap", "starttls", server.imapPort(), byImap},
        {"imap", "tls", server.imapsPort(), byImap},
    };
    // Each of the six cases logs in and reads all three messages, and none of them deletes
    // anything, so every case sees the same mailbox.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.protocol) + " " + c.mode);
        const ProgramRun read =
            readMail(QString::fromLatin1(c.protocol), QString::fromLatin1(c.mode), c.port,
                     kPassword, KestrixTest::testCaCertificate());
        EXPECT_EQ(read.exitCode, 0) << read.errors.toStdString();
        EXPECT_EQ(read.output, c.listing);
    }
    // Reading kept the messages; the other user's mailbox is empty.
    EXPECT_EQ(server.messages(kUser).size(), 3);
    EXPECT_TRUE(server.messages(QStringLiteral("bob")).isEmpty());
}

TEST_F(DovecotFixture, TlsClientsTrustOnlyTheTestAuthority) {
    // Without the test CA, the system's authorities do not know the server's certificate.
    const ProgramRun pop3s = readMail(QStringLiteral("pop3"), QStringLiteral("tls"),
                                      server.pop3sPort(), kPassword, QString());
    // The test takes exit code 3 as a refused certificate, for implicit TLS on the POP3S port and
    // for STARTTLS on the IMAP port alike.
    EXPECT_EQ(pop3s.exitCode, 3) << pop3s.errors.toStdString();
    const ProgramRun imap = readMail(QStringLiteral("imap"), QStringLiteral("starttls"),
                                     server.imapPort(), kPassword, QString());
    EXPECT_EQ(imap.exitCode, 3) << imap.errors.toStdString();
    // Dovecot logs each connection's end, after any login it would have logged.
    EXPECT_TRUE(KestrixTest::waitUntil([&] { return server.log().count("no auth attempts") == 2; }))
        << server.log().toStdString();
    EXPECT_FALSE(server.log().contains("Login: user=<alice>")) << server.log().toStdString();
}

TEST_F(DovecotFixture, LogShowsLoginsAndFailedLogins) {
    // The wrong password is the right one cut short before its backslash part, so a server that
    // compared only a prefix would let it in.
    const ProgramRun wrong = readMail(QStringLiteral("pop3"), QStringLiteral("plain"),
                                      server.pop3Port(), "p a\"s", QString());
    // Exit code 1 stands for a refused login, unlike the 3 given for a refused certificate.
    EXPECT_EQ(wrong.exitCode, 1) << wrong.errors.toStdString();
    // waitForLog, rather than log(), lets the line arrive after the client has already exited.
    EXPECT_TRUE(server.waitForLog("auth failed")) << server.log().toStdString();
    EXPECT_FALSE(server.log().contains("Login: user=<alice>"));

    const ProgramRun right = readMail(QStringLiteral("pop3"), QStringLiteral("plain"),
                                      server.pop3Port(), kPassword, QString());
    EXPECT_EQ(right.exitCode, 0) << right.errors.toStdString();
    EXPECT_TRUE(server.waitForLog("Login: user=<alice>")) << server.log().toStdString();
}

TEST_F(DovecotFixture, ClearEmptiesTheMailboxAndLaterDeliveriesFollowOn) {
    ASSERT_TRUE(server.deliver(kUser, {kMessages[0], kMessages[1]}));
    ASSERT_TRUE(server.clear(kUser)) << server.report().toStdString();
    EXPECT_TRUE(server.messages(kUser).isEmpty());
    const ProgramRun empty = readMail(QStringLiteral("pop3"), QStringLiteral("plain"),
                                      server.pop3Port(), kPassword, QString());
    EXPECT_EQ(empty.exitCode, 0) << empty.errors.toStdString();
    // The test expects a lone newline as the listing of an empty mailbox.
    EXPECT_EQ(empty.output, "\n");

    ASSERT_TRUE(server.deliver(kUser, {kMessages[2]}));
    const QList<KestrixTest::StoredMessage> stored = server.messages(kUser);
    ASSERT_EQ(stored.size(), 1);
    // The two cleared messages had UIDs 1 and 2, and clearing does not reuse them, so the next
    // delivery gets UID 3.
    EXPECT_EQ(stored[0].uid, 3u);
}

TEST_F(DovecotFixture, FetchmailFetchesOverEveryTransport) {
    ASSERT_TRUE(server.deliver(kUser, kMessages)) << server.report().toStdString();
    const QString modes[] = {QStringLiteral("plain"), QStringLiteral("stls"),
                             QStringLiteral("ssl")};
    for (const QString& mode : modes) {
        SCOPED_TRACE(mode.toStdString());
        // Each mode gets its own work folder inside the server's folder, so one mode's output
        // files do not mix with another's.
        const QString work = server.folder() + QStringLiteral("/fetchmail-") + mode;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("CA_FILE"), KestrixTest::testCaCertificate());
        // Only "ssl" uses the implicit TLS port; "plain" and "stls" both connect to the plain POP3
        // port.
        const quint16 port = mode == QStringLiteral("ssl") ? server.pop3sPort() : server.pop3Port();
        // -k keeps the messages on the server for the next mode
        const ProgramRun fetched = KestrixTest::runProgram(
            KestrixTest::testServerScript(QStringLiteral("fetchmail.sh")),
            {work, QStringLiteral("127.0.0.1"), QString::number(port), kUser,
             QString::fromUtf8(kPassword), mode, QStringLiteral("-k")},
            environment, std::chrono::seconds(60));
        EXPECT_EQ(fetched.exitCode, 0) << fetched.errors.toStdString();
        // Each file is a delivered message after the Received: header fetchmail adds.
        QList<QByteArray> bodies;
        for (const QFileInfo& file :
             QDir(work + QStringLiteral("/out")).entryInfoList(QDir::Files)) {
            const QByteArray text = KestrixTest::readFile(file.filePath());
            // When "\nFrom: " is missing, indexOf gives -1 and mid(0) keeps the whole file, so the
            // comparison fails visibly.
            bodies << text.mid(text.indexOf("\nFrom: ") + 1);
        }
        // Sorting makes the result independent of file names and fetch order; the sorted bodies
        // match kMessages because "Sender 1" sorts before "Sender 2" and "Sender 3".
        std::sort(bodies.begin(), bodies.end());
        EXPECT_EQ(bodies, kMessages);
    }
}

TEST(TestDovecot, WithoutPlaintextAuthOnlyStarttlsLogsInFromAnotherAddress) {
    TestDovecot server({{kUser, kPassword}}, {.plaintextAuth = false});
    ASSERT_TRUE(server.running()) << server.report().toStdString();
    // Dovecot trusts a client at its own address; the relay connects from 127.0.0.2.
    const KestrixTest::TestRelay relay(server.imapPort(), {}, QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(relay.running()) << relay.report().toStdString();
    EXPECT_EQ(readMail(QStringLiteral("imap"), QStringLiteral("plain"), relay.port(), kPassword,
                       KestrixTest::testCaCertificate())
                  .exitCode,
              1);
    // The same client through the same relay succeeds once STARTTLS protects the connection.
    EXPECT_EQ(readMail(QStringLiteral("imap"), QStringLiteral("starttls"), relay.port(), kPassword,
                       KestrixTest::testCaCertificate())
                  .exitCode,
              0);
    EXPECT_EQ(readMail(QStringLiteral("imap"), QStringLiteral("plain"), server.imapPort(),
                       kPassword, KestrixTest::testCaCertificate())
                  .exitCode,
              0)
        << "its own address is trusted";
}

TEST_F(DovecotFixture, AnotherClientFlagsAndExpungesSingleMessages) {
    ASSERT_TRUE(server.deliver(kUser, kMessages));
    auto stored = server.messages(kUser);
    ASSERT_EQ(stored.size(), 3);
    // The \Deleted flag is set on the second message and the first is expunged directly, so the
    // flag alone must not remove a message.
    ASSERT_TRUE(server.addFlag(kUser, stored[1].uid, QStringLiteral("\\Deleted")));
    ASSERT_TRUE(server.expunge(kUser, stored[0].uid));
    const auto after = server.messages(kUser);
    ASSERT_EQ(after.size(), 2);
    // The flagged second message is still there and now comes first; after[1] is the third
    // message, which has no flag.
    EXPECT_EQ(after[0].uid, stored[1].uid);
    EXPECT_TRUE(after[0].flags.contains("\\Deleted"));
    EXPECT_FALSE(after[1].flags.contains("\\Deleted"));
}

TEST_F(DovecotFixture, ARecreatedInboxNumbersItsMessagesAgainUnderANewUIDValidity) {
    ASSERT_TRUE(server.deliver(kUser, kMessages));
    // Expunging the first message before recreating makes before[0] the second message, with the
    // old UIDVALIDITY in its UIDL.
    ASSERT_TRUE(server.expunge(kUser, server.messages(kUser)[0].uid));
    const auto before = server.messages(kUser);
    ASSERT_TRUE(server.recreate(kUser, {kMessages[2], kMessages[0]}))
        << server.report().toStdString();
    const auto after = server.messages(kUser);
    ASSERT_EQ(after.size(), 2);
    // The recreated mailbox numbers from 1 in the order passed to recreate: message 3 gets UID 1
    // and message 1 gets UID 2.
    EXPECT_EQ(after[0].uid, 1u);
    EXPECT_EQ(after[0].subject, "Test message 3");
    EXPECT_EQ(after[1].uid, 2u);
    EXPECT_EQ(after[1].subject, "Test message 1");
    // The UIDL is the UID and the UIDVALIDITY in 8 hex digits each.
    EXPECT_NE(after[0].uidl.right(8), before[0].uidl.right(8));
    const ProgramRun read = readMail(QStringLiteral("imap"), QStringLiteral("plain"),
                                     server.imapPort(), kPassword, QString());
    EXPECT_EQ(read.exitCode, 0) << read.errors.toStdString();
    // An IMAP client reads the new numbering too: its first line is UID 1 with the digest of
    // message 3.
    EXPECT_EQ(read.output.split('\n').first(),
              "1 " + QCryptographicHash::hash(kMessages[2], QCryptographicHash::Sha256).toHex());
}

TEST(TestDovecot, UnknownUserAndBadUserFileAreReported) {
    TestDovecot server;
    ASSERT_TRUE(server.running()) << server.report().toStdString();
    // carol is not one of the server's users, so delivery fails and the report says why.
    EXPECT_FALSE(server.deliver(QStringLiteral("carol"), {message(1)}));
    EXPECT_TRUE(server.report().contains(QStringLiteral("no such user")))
        << server.report().toStdString();

    // A password containing a colon keeps the server from starting, and the report names the
    // colon.
    TestDovecot colon{{{kUser, "pass:word"}}};
    EXPECT_FALSE(colon.running());
    EXPECT_TRUE(colon.report().contains(QStringLiteral("no colon")))
        << colon.report().toStdString();
}

TEST(TestDovecot, TwoRunAtOnceAndEachLeavesNothingBehind) {
    QString folders[2];
    quint16 ports[2];
    {
        TestDovecot first;
        TestDovecot second;
        ASSERT_TRUE(first.running()) << first.report().toStdString();
        ASSERT_TRUE(second.running()) << second.report().toStdString();
        EXPECT_NE(first.pop3Port(), second.pop3Port());
        folders[0] = first.folder();
        folders[1] = second.folder();
        ports[0] = first.imapsPort();
        ports[1] = second.imapsPort();
        // While the first server runs, its IMAPS port cannot be bound by anyone else.
        EXPECT_FALSE(KestrixTest::canListen(ports[0]));
    }
    // Destroying both servers must remove their folders and free their ports.
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(QDir(folders[i]).exists()) << folders[i].toStdString();
        EXPECT_TRUE(KestrixTest::canListen(ports[i])) << ports[i];
    }
}

} // namespace
