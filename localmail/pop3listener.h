// Local mail layer: the local POP3 server's listening sockets. The listener takes connections
// on 127.0.0.1 and ::1 only (where the machine has no IPv6 loopback, on 127.0.0.1 alone) and
// makes an OVPOPClientConnection with a fresh interpreter (GetServerInfo) for each, so every
// connection has its own state and several e-mail programs are served at once. Beyond the most
// connections it serves at once, a connection gets "-ERR" and is closed.
//
// ProxyGlobals::pop() is the agent's one KXPOPClientListener, made on first use on the main
// thread and owned by the application object.
#pragma once

#include "localmail/localpoptiming.h"
#include "localmail/pop3commands.h"
#include "localmail/proxyfetch.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class QTcpServer;

class OVMailClientListener : public QObject {
    Q_OBJECT
public:
    enum { POP3 = 1 };

    OVMailClientListener(int protocol, int maxConnections, OVLocalPopTiming timing,
                         QObject* parent = nullptr);
    ~OVMailClientListener() override;

    // Listens on the port of both loopback addresses (port 0: a free one), after closing what
    // listened before. False, with the reason in errorString(), when it cannot.
    [[nodiscard]] bool listen(quint16 port);
    // Stops listening; open connections go on.
    void close();
    [[nodiscard]] bool isListening() const { return !myServers.empty(); }
    [[nodiscard]] quint16 port() const;
    [[nodiscard]] const QString& errorString() const { return myError; }

    [[nodiscard]] int Protocol() const { return myProtocol; }
    [[nodiscard]] int connectionCount() const { return myConnectionCount; }

protected:
    [[nodiscard]] const OVLocalPopTiming& timing() const noexcept { return myTiming; }
    // The state of one new connection.
    [[nodiscard]] virtual std::shared_ptr<OVPOPServerLocalInfo> GetServerInfo() = 0;

private:
    void acceptPending(QTcpServer& server);

    const int myProtocol;
    const int myMaxConnections;
    const OVLocalPopTiming myTiming;
    std::vector<std::unique_ptr<QTcpServer>> myServers;
    QString myError;
    int myConnectionCount = 0;
};

class KXPOPClientListener : public OVMailClientListener {
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = 5033;
    static constexpr int kMaxConnections = 20;

    explicit KXPOPClientListener(std::shared_ptr<KXProxyFetch> fetch = {},
                                 OVLocalPopTiming timing = {}, QObject* parent = nullptr);

    // The setting "POPProxyPort"; 5033 when it is absent or no port.
    [[nodiscard]] static quint16 configuredPort();
    // The fetch that log-ins start from now on.
    void setFetch(std::shared_ptr<KXProxyFetch> fetch) { myFetch = std::move(fetch); }

protected:
    [[nodiscard]] std::shared_ptr<OVPOPServerLocalInfo> GetServerInfo() override;

private:
    std::shared_ptr<KXProxyFetch> myFetch;
};

namespace ProxyGlobals {
[[nodiscard]] KXPOPClientListener& pop();
} // namespace ProxyGlobals
