// Reporting layer: one SMTP session on the main thread. It connects to the server (TLS from the
// first byte, or STARTTLS whenever the server offers it, the certificate checked as every mail
// connection checks it), logs in with AUTH PLAIN (or LOGIN when only that is offered), or for an
// account that signs in with OAuth2 with OAUTHBEARER or XOAUTH2 and only over TLS, sends
// every message it was given in turn (MAIL, RCPT for each recipient, DATA), and says QUIT.
// Messages given while it runs join it.
//
// Each message is reported exactly once (messageDone), then the session ends once (finished):
//  - Sent: the server took it (250 after the data).
//  - Deferred: the server refused it for now (4xx); it may be tried again later.
//  - Refused: the server refused it for good (5xx), or it cannot be sent as it is (8-bit text to
//    a server without 8BITMIME, a NUL byte, an address that is not one plain address, more than
//    the server's SIZE). Only that message fails: the session goes on with the next one.
//  - NotSent: the session ended before the message's fate was known (a lost connection, a
//    time-out, a failed log-in, a server closing down). When the connection went down after the
//    data was sent, the server may have taken it all the same.
//
// The session parses no bytes itself (SmtpReplyReader does) and never weakens a check: a
// certificate that fails, or a STARTTLS that fails, ends the session. Do not delete a session
// from inside its own signals (use deleteLater).
#pragma once

#include "reporting/smtpcommands.h"
#include "reporting/smtpconnection.h"
#include "reporting/smtpreply.h"
#include "retrieval/mailerror.h"
#include "retrieval/sasl.h"

#include <QList>
#include <QObject>
#include <QSslError>
#include <QTimer>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QSslSocket;

struct SmtpMessage {
    std::int64_t id = 0; // the caller's name for it, handed back in the result
    std::string from;    // MAIL FROM
    std::vector<std::string> recipients;
    std::string source; // the whole message, headers and body; any line ends
};

enum class SmtpOutcome { Sent, Deferred, Refused, NotSent };

struct SmtpMessageResult {
    std::int64_t id = 0;
    SmtpOutcome outcome = SmtpOutcome::NotSent;
    int code = 0; // the server's reply code, or one of SmtpErrors
    std::string text;
};

// How a session ended: code 0 when it ran to its QUIT.
struct SmtpSessionEnd {
    int code = 0;
    std::string text;
};

// The numbers of failures that are not a server's reply: the mail session's numbers
// (retrieval/mailerror.h), socket errors 101 to 109 included.
namespace SmtpErrors {
inline constexpr int kCertificate = OVMailError::Certificate;
inline constexpr int kTimeout = OVMailError::Timeout; // the server stopped answering
inline constexpr int kSettings = OVMailError::NoConnectionSettings;
inline constexpr int kProtocol = OVMailError::ProtocolViolation; // the server broke the protocol
inline constexpr int kLogIn = OVMailError::NoCommonLogIn;
inline constexpr int kUnsendable = OVMailError::MessageUnsendable;
inline constexpr int kTokenRefused = OVMailError::TokenRefused;
} // namespace SmtpErrors

// RFC 5321 section 4.5.3.2; tests scale them down, the program never does.
struct SmtpTimeouts {
    using Duration = std::chrono::milliseconds;
    Duration greeting = std::chrono::minutes(5); // also the connection and the TLS handshake
    Duration command = std::chrono::minutes(5);  // EHLO, STARTTLS, AUTH, RSET, QUIT
    Duration mail = std::chrono::minutes(5);
    Duration recipient = std::chrono::minutes(5);
    Duration dataStart = std::chrono::minutes(2);
    Duration dataBlock = std::chrono::minutes(3);
    Duration dataEnd = std::chrono::minutes(10);

    [[nodiscard]] SmtpTimeouts scaled(double factor) const;
};

class SmtpSession : public QObject {
    Q_OBJECT
public:
    explicit SmtpSession(SmtpServerSettings settings, SmtpTimeouts timeouts = {},
                         QObject* parent = nullptr);
    ~SmtpSession() override;
    SmtpSession(const SmtpSession&) = delete;
    SmtpSession& operator=(const SmtpSession&) = delete;

    // Queues a message for this session, before start or while it runs. False once the session
    // has begun to end (its QUIT sent, or a failure): the message then needs a new session.
    [[nodiscard]] bool add(SmtpMessage message);
    // Connects and sends; call once.
    void start();
    // True from start until finished.
    [[nodiscard]] bool isSending() const { return mySending; }

Q_SIGNALS:
    // The server's greeting, once the connection stands (before EHLO).
    void connected(const QString& greeting);
    void messageDone(const SmtpMessageResult& result);
    void finished(const SmtpSessionEnd& end);

private:
    enum class Step {
        Idle,
        Greeting,
        Ehlo,
        Helo,
        StartTls,
        Handshake,
        AuthPlain,
        AuthLogin,
        AuthLoginUser,
        AuthLoginPassword,
        AuthSasl,
        AuthSaslAnswer, // the answer to the server's reasons for refusing the token
        Mail,
        Recipient,
        Data,
        DataEnd,
        Reset,
        Quit,
        Ended
    };
    struct Current {
        SmtpMessage message;
        std::string data; // the encoded data, from MAIL on
        std::size_t recipient = 0;
    };

    void connectSocket();
    void readReplies();
    void handleReply(const SmtpReply& reply);
    void afterGreeting(const SmtpReply& reply);
    void afterEhlo(const SmtpReply& reply);
    void afterStartTls(const SmtpReply& reply);
    void afterAuth(const SmtpReply& reply);
    void authenticate();
    void authenticateWithToken();
    void nextMessage();
    [[nodiscard]] std::string unsendable(const SmtpMessage& message, const std::string& data) const;
    void afterMail(const SmtpReply& reply);
    void afterRecipient(const SmtpReply& reply);
    void afterData(const SmtpReply& reply);
    void afterDataEnd(const SmtpReply& reply);
    void dataProgress();
    void failMessage(const SmtpReply& reply);
    void report(SmtpOutcome outcome, int code, std::string text);

    void send(const std::string& command, Step next, SmtpTimeouts::Duration timeout);
    void sendSecret(const std::string& command, Step next);
    void expect(Step next, SmtpTimeouts::Duration timeout);
    void onEncrypted();
    void onSocketError();
    void onDisconnected();
    void onTimeout();
    void fail(int code, std::string text);
    void failWithReply(const SmtpReply& reply);
    void end(SmtpSessionEnd how);
    [[nodiscard]] std::string clientName() const;

    SmtpServerSettings mySettings;
    SmtpTimeouts myTimeouts;
    std::unique_ptr<QSslSocket> mySocket;
    QTimer myTimer;
    SmtpReplyReader myReader;
    SmtpCapabilities myCapabilities;
    QList<QSslError> mySslErrors;
    std::deque<SmtpMessage> myQueue;
    std::optional<Current> myCurrent;
    Step myStep = Step::Idle;
    bool mySending = false;
    bool myEhloRefused = false;
    OVSasl::Mechanism myMechanism = OVSasl::Mechanism::XOAuth2;
};
