// Test support for outgoing mail: a real SMTP server (scripts/testservers/smtp.sh, aiosmtpd) on
// loopback ports that the server picks itself, so that tests may run in parallel. It stores each
// message it accepts with its envelope, and logs every AUTH attempt.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <vector>

namespace KestrixTest {

struct StoredSmtpMessage {
    QByteArray data;      // as the server received it, the added dots removed
    QJsonObject envelope; // mail_from, rcpt_tos, mail_options, auth_user, tls, tls_mode, peer, ...
};

class TestSmtpServer {
public:
    static constexpr const char* kUser = "alice";
    static constexpr const char* kPassword = "s3cret word";

    // flags: smtp_server.py's options, e.g. "--no-starttls", "--no-8bitmime".
    explicit TestSmtpServer(const QStringList& flags = {});
    ~TestSmtpServer();
    TestSmtpServer(const TestSmtpServer&) = delete;
    TestSmtpServer& operator=(const TestSmtpServer&) = delete;

    [[nodiscard]] bool running() const { return myRunning; }
    // What the start script said, or why it failed.
    [[nodiscard]] const QString& report() const { return myReport; }
    [[nodiscard]] int port() const { return myPort; }               // plain, STARTTLS
    [[nodiscard]] int implicitTlsPort() const { return myTlsPort; } // TLS from the first byte
    // The test authority that signed the server's certificate (for the setting "CAFile").
    [[nodiscard]] QString caFile() const;

    // The stored messages in the order of arrival.
    [[nodiscard]] std::vector<StoredSmtpMessage> messages() const;
    // One line per AUTH attempt: "auth MECHANISM USER ok|failed tls=MODE".
    [[nodiscard]] QStringList authAttempts() const;
    // Everything the server logged.
    [[nodiscard]] QByteArray log() const;

private:
    // Runs smtp.sh with the command; true when it succeeded. Its output goes to output.
    [[nodiscard]] bool script(const QString& command, const QProcessEnvironment& environment,
                              QString& output) const;
    void readPorts();

    QTemporaryDir myDir{QStringLiteral("/tmp/kxsmtp-XXXXXX")};
    bool myRunning = false;
    QString myReport;
    int myPort = 0;
    int myTlsPort = 0;
};

} // namespace KestrixTest
