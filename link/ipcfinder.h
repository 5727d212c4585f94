// Link layer: where this program meets the program it expects ("Kestrix Agent" or "Kestrix
// Desktop"). The finder owns the socket, makes a peer object for each connection (through the
// factory hook of a subclass) and tells its listeners when a peer comes and goes: "IPCAppAdded"
// and "IPCAppToBeRemoved", each with "IPCApp" = the peer. A listener that attaches while a peer
// is connected gets "IPCAppAdded" at once. Main thread only.
#pragma once

#include "link/remoteapp.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

class OVRAIPCSocket;

class OVRAIPCFinder : public OVBroadcasterInterface {
public:
    // Both programs pass startNow false and call Start when their launch gets there.
    OVRAIPCFinder(QString socketPath, std::string peerName, bool startNow = false);
    ~OVRAIPCFinder() override;
    OVRAIPCFinder(const OVRAIPCFinder&) = delete;
    OVRAIPCFinder& operator=(const OVRAIPCFinder&) = delete;

    // The connected peer, or null.
    [[nodiscard]] OVRAIPCAppPtr RemoteApp() const;
    [[nodiscard]] const QString& SocketPath() const noexcept { return myPath; }
    // The peer object for a new connection: the factory hook's, or a plain one.
    [[nodiscard]] OVRAIPCAppPtr CreateNewRemoteApp();
    // Creates the transport, which connects to a waiting peer or listens for one.
    virtual void Start();
    void AppConnected(const OVRAIPCAppPtr& app);
    void AppDisconnected(const OVRAIPCAppPtr& app);

    void listenerAdded(OVListenerInterface* listener) override;
    [[nodiscard]] std::string getBroadcasterName() const override;
    [[nodiscard]] const std::string& appName() const noexcept { return myAppName; }
    // Every connected peer (the rendezvous has at most one).
    [[nodiscard]] std::vector<OVRAIPCAppPtr> Apps() const { return myApps; }
    [[nodiscard]] OVRAIPCSocket* socket() const noexcept { return mySocket.get(); }

protected:
    virtual void AppAdded(const OVRAIPCAppPtr& /*app*/) {}
    virtual void AppToBeRemoved(const OVRAIPCAppPtr& /*app*/) {}
    [[nodiscard]] virtual OVRAIPCAppPtr GetNewRemoteApp(const std::string& /*peerName*/) {
        return nullptr;
    }

private:
    [[nodiscard]] OVEventPtr appEvent(const char* name, const OVRAIPCAppPtr& app) const;

    std::string myAppName;
    std::vector<OVRAIPCAppPtr> myApps;
    QString myPath;
    std::unique_ptr<OVRAIPCSocket> mySocket;
};
