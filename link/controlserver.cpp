/*
 * Serves the control socket. Start takes the path's lock, refuses when some program already
 * answers there, clears a stale file and listens. Each accepted descriptor, up to kMaxPeers,
 * becomes a LinkConnection parented to myConnections and gets a fresh peer object from the
 * finder's factory, announced through AppConnected. When the connection ends, the peer is
 * withdrawn and destroyed, and the connection is deleted later.
 */
#include "link/controlserver.h"

#include "core/log.h"
#include "link/connection.h"
#include "link/listener.h"

LinkControlServer::LinkControlServer(QString socketPath, std::string peerName)
    : OVRAIPCFinder(std::move(socketPath), std::move(peerName)) {}

LinkControlServer::~LinkControlServer() {
    // The connections go with their parent, without reporting their end.
    myListener.reset();
}

void LinkControlServer::Start() {
    if (myListener)
        return;
    try {
        LinkSocketFile::prepareFolder(SocketPath());
        const LinkSocketFile::FileLock lock(SocketPath() + QStringLiteral(".lock"), true);
        // A successful connection means a live server on this path; only after this check may
        // removeStale delete the file, and all of it happens while the lock is held.
        if (LinkSocketFile::connectTo(SocketPath()).outcome == LinkSocketFile::Outcome::Connected)
            throw LinkSocketFile::Error("another program serves " + SocketPath().toStdString());
        LinkSocketFile::removeStale(SocketPath());
        myListener =
            std::make_unique<LinkListener>(SocketPath(), [this](LinkSocketFile::Descriptor socket) {
                accepted(std::move(socket));
            });
    } catch (const LinkSocketFile::Error& error) {
        OVLog::AddLogEntry("The control socket cannot open: " + std::string(error.what()),
                           OVException::Error);
    }
}

void LinkControlServer::accepted(LinkSocketFile::Descriptor socket) {
    // The limit counts the peers the finder lists; on return the descriptor wrapper goes out of
    // scope and closes it.
    if (Apps().size() >= kMaxPeers) {
        OVLog::AddLogEntry("Closed a connection on " + SocketPath().toStdString() + ": " +
                               std::to_string(kMaxPeers) + " programs are connected already",
                           OVException::Warning);
        return;
    }
    auto* connection = new LinkConnection(std::move(socket), appName());
    // Parented at once, so a connection still open when the server goes is deleted along with
    // myConnections.
    connection->setParent(&myConnections);
    if (!connection->isOpen()) {
        delete connection;
        return;
    }
    const OVRAIPCAppPtr app = CreateNewRemoteApp();
    app->setSocket(connection);
    connection->setHandlers(
        [app](const OVRemoteEventPtr& event) { app->receiveRemoteEvent(event); },
        [this, connection, app] {
            AppDisconnected(app);
            // Many peers here share one name: no listener follows one to the next.
            app->destroy(false);
            // deleteLater, because this handler runs inside the connection's own call chain.
            connection->deleteLater();
        });
    OVLog::AddDebugEntry("Connected to " + appName() + " on the control socket.");
    AppConnected(app);
}
