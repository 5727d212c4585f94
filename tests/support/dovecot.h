// Test support: a private Dovecot (POP3, IMAP, POP3S, IMAPS) on free ports of 127.0.0.1
// (scripts/testservers/dovecot.sh), with every piece of its state in a temporary folder.
#pragma once

#include "tests/support/ports.h"

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>

namespace KestrixTest {

struct MailUser {
    QString name;        // letters, digits, '.', '_', '-'
    QByteArray password; // anything but a colon or a line break
};

// One message in a mailbox, as Dovecot sees it.
struct StoredMessage {
    quint32 uid = 0;
    QByteArray uidl; // what the POP3 UIDL command names it
    qint64 size = 0;
    QByteArray flags;
    QByteArray subject;
};

// How the instance differs from the default one.
struct DovecotOptions {
    // False: no password over a plain connection before STARTTLS (IMAP announces LOGINDISABLED)
    // for clients that connect from another address than Dovecot's (TestRelay's source).
    bool plaintextAuth = true;
    // The capability list IMAP announces after log-in instead of Dovecot's own; empty: its own.
    QString imapCapability = {};
    // Non-empty: SASL XOAUTH2 and OAUTHBEARER are offered too, and Dovecot takes an access token
    // when this introspection endpoint (OAuth2Server::introspectionUrl) calls it active for the
    // user logging in. Passwords keep working beside it.
    QString oauth2IntrospectionUrl = {};
    // The token mechanisms offered with it, as Dovecot names them ("xoauth2" alone, say).
    QString oauth2Mechanisms = QStringLiteral("xoauth2 oauthbearer");
};

// Starts Dovecot on construction, trusting the test CA's server certificate (testca.h); the
// destructor kills it and removes its folder. Start waits at most 30 s.
class TestDovecot {
public:
    explicit TestDovecot(const QList<MailUser>& users = {{QStringLiteral("alice"), "secret"}},
                         const DovecotOptions& options = {});
    ~TestDovecot();
    TestDovecot(const TestDovecot&) = delete;
    TestDovecot& operator=(const TestDovecot&) = delete;

    [[nodiscard]] bool running() const { return myRunning; }
    // What the start script said, or why starting failed (with Dovecot's log).
    [[nodiscard]] const QString& report() const { return myReport; }

    [[nodiscard]] quint16 pop3Port() const { return myPorts.port(0); }
    [[nodiscard]] quint16 imapPort() const { return myPorts.port(1); }
    [[nodiscard]] quint16 pop3sPort() const { return myPorts.port(2); }
    [[nodiscard]] quint16 imapsPort() const { return myPorts.port(3); }

    // Puts the messages into the user's INBOX; POP3 numbers them in this order after those
    // already there. False, with the reason in report(), when that fails.
    [[nodiscard]] bool deliver(const QString& user, const QList<QByteArray>& messages);
    // The user's INBOX now (empty, with the reason in report(), when it cannot be read).
    [[nodiscard]] QList<StoredMessage> messages(const QString& user);
    // Expunges every message of the user.
    [[nodiscard]] bool clear(const QString& user);
    // Makes the user's INBOX anew, as a server that recreates a mailbox does: the messages
    // given (in this order) get UIDs from 1 under a new UIDVALIDITY.
    [[nodiscard]] bool recreate(const QString& user, const QList<QByteArray>& messages);
    // What another client would do to the message of that UID: add a flag, or expunge it.
    [[nodiscard]] bool addFlag(const QString& user, quint32 uid, const QString& flag);
    [[nodiscard]] bool expunge(const QString& user, quint32 uid);
    // Kills the whole instance at once (its connections end without a word).
    [[nodiscard]] bool kill();

    // Dovecot's log: logins ("Login: user=<alice>"), failed logins ("auth failed") and
    // disconnections. Dovecot writes it through a process of its own, so a line may come a
    // little after the client saw the reply: wait for it. To show that something did not
    // happen, wait for a line that comes after it would have (e.g. "Disconnected").
    [[nodiscard]] QByteArray log() const;
    [[nodiscard]] bool
    waitForLog(const QByteArray& text,
               std::chrono::milliseconds allowed = std::chrono::seconds(10)) const;
    [[nodiscard]] QString folder() const { return myDir.path(); }

private:
    [[nodiscard]] bool start(const QList<MailUser>& users, const DovecotOptions& options);
    [[nodiscard]] bool script(const QStringList& arguments, QByteArray* output = nullptr);
    // Runs the script's command on the user with the messages as files.
    [[nodiscard]] bool withMessages(const QString& command, const QString& user,
                                    const QList<QByteArray>& messages);

    PortBlock myPorts;
    // Unix socket paths are short (107 bytes) and Dovecot's lie deep, so the folder sits in /tmp.
    QTemporaryDir myDir{QStringLiteral("/tmp/kxdc-XXXXXX")};
    QProcessEnvironment myEnvironment = QProcessEnvironment::systemEnvironment();
    int myDelivered = 0;
    bool myRunning = false;
    QString myReport;
};

} // namespace KestrixTest
