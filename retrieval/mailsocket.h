// Retrieval layer: what every connection of a mail session shares, POP3 and IMAP alike: the
// socket with TLS as mailtls.h sets it up (from the start, or later by STLS or STARTTLS), the
// time-out of a TLS handshake, and one way to end: the first error is kept, the socket closed,
// and the loss reported once, unless the connection was closed on purpose. Made, used and deleted
// on the main thread.
#pragma once

#include "retrieval/mailconnection.h"

#include <QObject>
#include <QSslError>

#include <string>

class QSslSocket;
class QTimer;

class OVMailSocket : public QObject {
public:
    ~OVMailSocket() override;
    OVMailSocket(const OVMailSocket&) = delete;
    OVMailSocket& operator=(const OVMailSocket&) = delete;

    // Closes at once; nothing is reported any more.
    void Close();

protected:
    OVMailSocket() = default;

    // Connects, with TLS from the start when the connection asks for it. Bytes that arrive go to
    // bytesArrived, a completed handshake to secured.
    void openConnection(OVMailConnection connection);
    // Starts TLS on the plain connection (after the server agreed to it).
    void startTls();
    // Closes the connection and reports the error (ConnectionLost), unless it was closed on
    // purpose (myClosing) without one.
    void failConnection(int code, const std::string& message);
    // A debug line "ACCOUNT user-address: > line" for a command sent.
    void trace(const std::string& line) const;
    [[nodiscard]] std::string account() const;
    [[nodiscard]] bool encrypted() const;

    virtual void bytesArrived() = 0;
    virtual void secured() = 0;
    // The connection is gone: whatever waited for it is dropped.
    virtual void connectionClosed() = 0;
    virtual void ConnectionLost(int code, const std::string& message) = 0;

    OVMailConnection myConnection;
    QSslSocket* mySocket = nullptr; // none once closed
    bool myClosing = false;         // the end that comes is no error
    int myErrorCode = 0;            // the first error, kept once closed
    std::string myErrorMessage;

private:
    void startHandshakeClock();
    void handshakeDone();
    void sslErrors(const QList<QSslError>& errors);
    void socketError();

    QTimer* myHandshakeClock = nullptr;
};
