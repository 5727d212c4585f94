/*
 * Carries one mail connection's socket from opening to its single end. openConnection builds the
 * socket and a single-shot handshake clock, wires the socket's signals, and starts TLS at once or
 * leaves it to startTls. Each signal that ends the connection (time-out, TLS error, socket error,
 * disconnect) and Close go through failConnection. failConnection keeps the first error, drops the
 * socket, calls connectionClosed and then, unless the end was intended and error-free,
 * ConnectionLost. With mySocket set to null there, later calls find nothing left to do.
 */
#include "retrieval/mailsocket.h"

#include "core/localize.h"
#include "core/log.h"
#include "retrieval/mailerror.h"
#include "retrieval/mailtls.h"

#include <QSslSocket>
#include <QTimer>

namespace {

// Looked up once, on first use, and kept for the life of the program; the handshake clock's
// time-out reports it.
const std::string& secureConnectFailure() {
    static const std::string text = OVLocalized(
        "OVMailSocket.kSecureConnectFailed",
        "Couldn't connect to SSL. This may just be a temporary problem. Please try again.");
    return text;
}

} // namespace

// Signals are cut here because the socket, a child, is only deleted later by QObject's destructor,
// and the derived object whose virtual handlers they would reach is already gone. No report is
// made.
OVMailSocket::~OVMailSocket() {
    myClosing = true;
    if (mySocket)
        mySocket->disconnect(this);
}

// When nothing failed before, code 0 leaves myErrorCode at 0, so failConnection returns before
// ConnectionLost. After an earlier failure the socket is already gone and nothing more happens.
void OVMailSocket::Close() {
    myClosing = true;
    failConnection(0, "");
}

void OVMailSocket::openConnection(OVMailConnection connection) {
    myConnection = std::move(connection);
    // The clock is made before the port check so that failConnection and startHandshakeClock
    // always find it; it and the socket are children of this object and die with it.
    myHandshakeClock = new QTimer(this);
    myHandshakeClock->setSingleShot(true);
    connect(myHandshakeClock, &QTimer::timeout, this,
            [this] { failConnection(OVMailError::SecureConnect, secureConnectFailure()); });
    mySocket = new QSslSocket(this);
    // A port outside 1 to 65535 fails before any signal is wired; failConnection still aborts the
    // new socket and reports InvalidPort through ConnectionLost.
    if (myConnection.port < 1 || myConnection.port > 65535) {
        failConnection(OVMailError::InvalidPort, "");
        return;
    }
    // An unreadable CA file only logs a warning; the connection goes on with the system's
    // authorities alone.
    const OVMailTls tls = ovMailTlsConfiguration(myConnection.caFile);
    if (!tls.caFileProblem.isEmpty())
        OVLog::AddLogEntry(tls.caFileProblem.toStdString(), OVException::Warning);
    mySocket->setSslConfiguration(tls.configuration);
    mySocket->setPeerVerifyName(myConnection.host);
    connect(mySocket, &QSslSocket::readyRead, this, [this] { bytesArrived(); });
    connect(mySocket, &QSslSocket::encrypted, this, &OVMailSocket::handshakeDone);
    connect(mySocket, &QSslSocket::sslErrors, this, &OVMailSocket::sslErrors);
    connect(mySocket, &QSslSocket::errorOccurred, this, &OVMailSocket::socketError);
    connect(mySocket, &QSslSocket::disconnected, this, [this] { failConnection(0, ""); });
    const auto port = static_cast<quint16>(myConnection.port);
    // Implicit TLS starts the handshake clock now; a plain connection starts it only in startTls,
    // once the server agreed.
    if (myConnection.implicitTls) {
        mySocket->connectToHostEncrypted(myConnection.host, port);
        startHandshakeClock();
    } else {
        mySocket->connectToHost(myConnection.host, port);
    }
}

void OVMailSocket::startTls() {
    mySocket->startClientEncryption();
    startHandshakeClock();
}

// Restarting a single-shot timer drops any earlier run; at scale 1 it fires after 25 seconds.
void OVMailSocket::startHandshakeClock() {
    myHandshakeClock->start(myConnection.timing.handshakeTimeout());
}

void OVMailSocket::handshakeDone() {
    myHandshakeClock->stop();
    secured();
}

bool OVMailSocket::encrypted() const {
    return mySocket && mySocket->isEncrypted();
}

void OVMailSocket::sslErrors(const QList<QSslError>& errors) {
    if (ovIsCertificateFailure(errors))
        failConnection(OVMailError::Certificate,
                       ovCertificateErrorMessage(ovCertificateProblem(errors).toStdString()));
    else
        failConnection(OVMailError::Refused, "");
}

void OVMailSocket::socketError() {
    if (!mySocket)
        return;
    const auto error = mySocket->error();
    // With myClosing set, the server hanging up is the expected end and counts as no error; any
    // other error is turned into its number.
    const bool expected = myClosing && error == QAbstractSocket::RemoteHostClosedError;
    failConnection(expected ? 0 : ovMailSocketErrorNumber(error), "");
}

// A call with code 0 leaves room for a later error; the first nonzero code fixes the code and its
// message.
void OVMailSocket::failConnection(int code, const std::string& message) {
    if (myErrorCode == 0) {
        myErrorCode = code;
        myErrorMessage = message;
    }
    // Taking the socket out first makes the rest run once: a second call finds null and returns,
    // after at most recording its code.
    QSslSocket* socket = std::exchange(mySocket, nullptr);
    if (!socket)
        return;
    // Signals are cut before abort so that the abort's own signals do not re-enter here;
    // deleteLater defers deletion, since this may run inside one of the socket's signals.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    if (myHandshakeClock)
        myHandshakeClock->stop();
    // connectionClosed runs even after Close, so waiting work is always dropped.
    connectionClosed();
    if (myClosing && myErrorCode == 0)
        return;
    ConnectionLost(myErrorCode, myErrorMessage);
}

void OVMailSocket::trace(const std::string& line) const {
    OVLog::AddDebugEntry("ACCOUNT " + account() + ": > " + line);
}

// Once the socket is gone the address part is empty, giving "user-".
std::string OVMailSocket::account() const {
    const QString address = mySocket ? mySocket->peerAddress().toString() : QString();
    return myConnection.user + "-" + address.toStdString();
}
