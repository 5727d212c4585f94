/*
 * Implements the peer object. As a listener, it copies each event it hears, lets the
 * handleLocalEvent hook adjust the copy, and sends it to the peer with the broadcaster's name
 * added. As a broadcaster, it passes events received from the socket to handleRemoteEvent and then
 * to its own listeners. Sends from another thread are queued to the application thread and guarded
 * by a weak pointer to myAlive, so a peer destroyed by then drops them.
 */
#include "link/remoteapp.h"

#include "core/asciicase.h"
#include "core/log.h"
#include "link/ipcsocket.h"

#include <QCoreApplication>
#include <QThread>

OVRemoteApp::OVRemoteApp(std::string name) : myName(std::move(name)) {}

OVRemoteApp::~OVRemoteApp() {
    OVEventGlobals::stopListening(this);
}

void OVRemoteApp::listenerAdded(OVListenerInterface* listener) {
    OnListenerAdded(listener);
}

void OVRemoteApp::sendEventToApp(const OVRemoteEvent& event) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application && QThread::currentThread() != application->thread()) {
        QMetaObject::invokeMethod(
            application,
            [this, alive = std::weak_ptr<int>(myAlive), event] {
                if (!alive.expired())
                    sendEventToApp(event);
            },
            Qt::QueuedConnection);
        return;
    }
    if (mySocket)
        mySocket->sendEventToApp(event);
}

void OVRemoteApp::setSocket(OVRASocket* socket) {
    mySocket = socket;
    if (mySocket)
        mySocket->setRemoteApp(this);
}

void OVRemoteApp::destroy(bool rememberListeners) {
    OVEventGlobals::stopBroadcasting(this, rememberListeners);
    OVEventGlobals::stopListening(this);
    // From here on, sends are dropped, since mySocket is null.
    mySocket = nullptr;
}

void OVRemoteApp::handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* broadcaster) {
    // Other listeners share the event: the hook may add to its own copy only.
    OVEvent local(*event);
    handleLocalEvent(local, broadcaster);
    OVRemoteEvent remote(local.name());
    remote.setDictionary(local.namedParameters());
    // A null broadcaster is sent as an empty name.
    remote.addNamedParameter("broadcaster", broadcaster ? broadcaster->getBroadcasterName() : "");
    sendEventToApp(remote);
}

void OVRemoteApp::setStatus(int status) {
    const int old = myStatus;
    myStatus = status;
    // The hook runs only on a real change; setting the same status twice is silent.
    if (old != status)
        statusChanged(old, status);
}

void OVRemoteApp::Disconnect() {
    if (!mySocket)
        return;
    // The status is set before closing, so the hook sees the disconnect before any handling of the
    // lost connection that the close sets off.
    setStatus(kStatusDisconnected);
    mySocket->Close();
}

void OVRemoteApp::receiveRemoteEvent(const OVRemoteEventPtr& event) {
    handleRemoteEvent(event, this);
    OVEventGlobals::broadcastEvent(this, event);
    // Compared ignoring ASCII case, so "ping" is logged too.
    if (OVAsciiCase::equal(event->name(), "Ping"))
        OVLog::AddDebugEntry("Ping from " + Address());
}

OVRAIPCApp::OVRAIPCApp(std::string name) : OVRemoteApp(std::move(name)) {
    setStatus(kStatusConnected);
}

OVRAIPCSocket* OVRAIPCApp::Socket() const {
    // Null when the socket is of another kind, such as a connection of the control server.
    return dynamic_cast<OVRAIPCSocket*>(socket());
}
