/*
 * Keeps the list of connected peers and announces them. AppConnected appends and broadcasts
 * "IPCAppAdded" before the subclass hook runs. AppDisconnected runs the hook and broadcasts
 * "IPCAppToBeRemoved" before erasing, so listeners still find the peer in Apps. Start creates at
 * most one OVRAIPCSocket, which calls back into CreateNewRemoteApp and these two methods. The
 * finder registers as a broadcaster on construction and unregisters last in its destructor.
 */
#include "link/ipcfinder.h"

#include "link/ipcsocket.h"

#include <algorithm>

OVRAIPCFinder::OVRAIPCFinder(QString socketPath, std::string peerName, bool startNow)
    : myAppName(std::move(peerName)), myPath(std::move(socketPath)) {
    OVEventGlobals::startBroadcasting(this);
    if (startNow)
        Start();
}

OVRAIPCFinder::~OVRAIPCFinder() {
    mySocket.reset();
    for (const auto& app : myApps)
        app->destroy();
    OVEventGlobals::stopBroadcasting(this, false);
}

OVRAIPCAppPtr OVRAIPCFinder::RemoteApp() const {
    return myApps.empty() ? nullptr : myApps.front();
}

OVRAIPCAppPtr OVRAIPCFinder::CreateNewRemoteApp() {
    OVRAIPCAppPtr app = GetNewRemoteApp(myAppName);
    if (!app)
        app = std::make_shared<OVRAIPCApp>(myAppName);
    app->setIPCFinder(this);
    // Registered now that it is whole, so that listeners left by the last peer of this name
    // find it, and the hooks of its class see them arrive.
    OVEventGlobals::startBroadcasting(app.get());
    return app;
}

void OVRAIPCFinder::Start() {
    if (mySocket)
        return;
    mySocket = std::make_unique<OVRAIPCSocket>(*this);
    mySocket->Connect();
}

void OVRAIPCFinder::AppConnected(const OVRAIPCAppPtr& app) {
    myApps.push_back(app);
    OVEventGlobals::broadcastEvent(this, appEvent("IPCAppAdded", app));
    AppAdded(app);
}

void OVRAIPCFinder::AppDisconnected(const OVRAIPCAppPtr& app) {
    AppToBeRemoved(app);
    OVEventGlobals::broadcastEvent(this, appEvent("IPCAppToBeRemoved", app));
    // Removes every copy of the pointer; a peer that is not listed leaves the list unchanged.
    std::erase(myApps, app);
}

void OVRAIPCFinder::listenerAdded(OVListenerInterface* listener) {
    // Replays the arrival of each current peer to the new listener only, so a listener that
    // attaches late still learns who is connected.
    for (const auto& app : Apps())
        OVEventGlobals::broadcastEvent(this, appEvent("IPCAppAdded", app), listener);
}

std::string OVRAIPCFinder::getBroadcasterName() const {
    // Example: with path /p/s and peer "Kestrix Agent", the name is "OVRAIPCFinder./p/s.Kestrix
    // Agent".
    return "OVRAIPCFinder." + myPath.toStdString() + "." + myAppName;
}

OVEventPtr OVRAIPCFinder::appEvent(const char* name, const OVRAIPCAppPtr& app) const {
    auto event = std::make_shared<OVEvent>(name);
    event->addNamedParameter("IPCApp", app);
    return event;
}
