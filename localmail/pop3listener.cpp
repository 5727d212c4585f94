/*
 * Binds the local POP3 server to both loopback addresses and turns each accepted socket into an
 * OVPOPClientConnection, or a refusal when the protocol is not POP3 or the connection limit is
 * reached. listen makes one QTcpServer per address, acceptPending drains each server's queue, and
 * the count of live connections rises on accept and falls on each connection's finished signal.
 * KXPOPClientListener supplies each connection's interpreter and reads the configured port;
 * ProxyGlobals::pop keeps one listener under the application object.
 */
#include "localmail/pop3listener.h"

#include "core/log.h"
#include "localmail/pop3connection.h"
#include "localmail/popaccount.h"
#include "model/coremodels.h"
#include "model/settings.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

// Where the machine has no IPv6 loopback, ::1 cannot be bound at all.
bool noIPv6(const QTcpServer& server) {
    return server.serverError() == QAbstractSocket::UnsupportedSocketOperationError ||
           server.serverError() == QAbstractSocket::SocketAddressNotAvailableError;
}

// The error line is queued before disconnecting; the socket is deleted once it disconnects, or at
// once when it already has.
void refuse(QTcpSocket* socket) {
    const std::string text = OVPOPServerLocalInfo::errorLine("Too many connections");
    socket->write(text.data(), static_cast<qint64>(text.size()));
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
}

} // namespace

// --- OVMailClientListener ------------------------------------------------------------------

OVMailClientListener::OVMailClientListener(int protocol, int maxConnections,
                                           OVLocalPopTiming timing, QObject* parent)
    : QObject(parent), myProtocol(protocol), myMaxConnections(maxConnections), myTiming(timing) {}

OVMailClientListener::~OVMailClientListener() = default;

bool OVMailClientListener::listen(quint16 port) {
    close();
    myError.clear();
    for (const QHostAddress& address :
         {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}) {
        auto server = std::make_unique<QTcpServer>();
        // A free port chosen for the first address is taken for the second as well.
        if (!server->listen(address, myServers.empty() ? port : this->port())) {
            // Only a missing IPv6 loopback is skipped; the listener then serves IPv4 alone and
            // still returns true.
            if (address.protocol() == QAbstractSocket::IPv6Protocol && noIPv6(*server))
                continue;
            // Any other failure leaves nothing bound: the servers opened so far are closed as
            // well.
            myError = address.toString() + QStringLiteral(": ") + server->errorString();
            close();
            return false;
        }
        QTcpServer* raw = server.get();
        // raw stays valid while its server is in myServers, and the connection goes when the
        // server does.
        connect(raw, &QTcpServer::newConnection, this, [this, raw] { acceptPending(*raw); });
        myServers.push_back(std::move(server));
    }
    return true;
}

void OVMailClientListener::close() {
    myServers.clear();
}

quint16 OVMailClientListener::port() const {
    // The first server's actual port, so a listen on port 0 reports the one chosen; 0 when not
    // listening.
    return myServers.empty() ? 0 : myServers.front()->serverPort();
}

void OVMailClientListener::acceptPending(QTcpServer& server) {
    while (QTcpSocket* socket = server.nextPendingConnection()) {
        // Every pending socket is taken, refused ones too, so none is left in the queue.
        if (myProtocol != POP3 || myConnectionCount >= myMaxConnections) {
            refuse(socket);
            continue;
        }
        ++myConnectionCount;
        auto* connection = new OVPOPClientConnection(socket, GetServerInfo(), myTiming, this);
        connect(connection, &OVPOPClientConnection::finished, this, [this, connection] {
            --myConnectionCount;
            // deleteLater, as finished is emitted from within the connection's own slot.
            connection->deleteLater();
        });
    }
}

// --- KXPOPClientListener -------------------------------------------------------------------

KXPOPClientListener::KXPOPClientListener(std::shared_ptr<KXProxyFetch> fetch,
                                         OVLocalPopTiming timing, QObject* parent)
    : OVMailClientListener(POP3, kMaxConnections, timing, parent), myFetch(std::move(fetch)) {}

quint16 KXPOPClientListener::configuredPort() {
    const SettingsDBModelPtr settings = CoreModels::SettingsModel();
    const OVVariant value =
        settings ? settings->value(std::string(SettingsKeys::POPProxyPort)) : OVVariant();
    const std::int64_t port = value.isNull() ? 0 : value.toInt64();
    // A missing setting or a value outside 1 to 65535, such as 0 or 70000, gives kDefaultPort
    // 5033.
    return port > 0 && port <= 65535 ? static_cast<quint16>(port) : kDefaultPort;
}

std::shared_ptr<OVPOPServerLocalInfo> KXPOPClientListener::GetServerInfo() {
    // Each call makes a new interpreter with the current fetch, so setFetch affects only later
    // connections.
    return std::make_shared<KXPOPServerLocalInfo>(myFetch, timing());
}

// --- ProxyGlobals --------------------------------------------------------------------------

KXPOPClientListener& ProxyGlobals::pop() {
    static QPointer<KXPOPClientListener> listener;
    // The QPointer empties if the listener is deleted, and the next call makes a new one.
    if (!listener)
        listener = new KXPOPClientListener({}, {}, QCoreApplication::instance());
    return *listener;
}
