/*
 * Runs the rendezvous for one finder. Under the path's lock, meet either connects to a listener or
 * listens itself. A connected descriptor becomes a LinkConnection child plus a peer object from
 * the finder, announced with AppConnected. When that connection ends, connectionLost withdraws and
 * destroys the peer and, unless this side listens, schedules meet again through a broadcasting
 * timer, which handleOVEvent drops when it fires. myRetryDelay doubles across failures up to
 * kLongestRetryMilliseconds and falls back to the first delay after a connection that lasted
 * kSettledMilliseconds.
 */
#include "link/ipcsocket.h"

#include "core/log.h"
#include "link/connection.h"
#include "link/ipcfinder.h"
#include "link/listener.h"

#include <algorithm>
#include <utility>

OVRAIPCSocket::OVRAIPCSocket(OVRAIPCFinder& finder)
    : myFinder(finder), myPath(finder.SocketPath()), myAppName(finder.appName()) {}

OVRAIPCSocket::~OVRAIPCSocket() {
    // Stops listening before the timer goes, so no timer event reaches this object while it is
    // destroyed.
    OVEventGlobals::stopListening(this);
    myTimer.reset();
    if (myApp)
        myApp->destroy();
}

bool OVRAIPCSocket::IsConnected() const {
    return myConnection && myConnection->isOpen();
}

void OVRAIPCSocket::sendEventToApp(const OVRemoteEvent& event) {
    if (myConnection)
        myConnection->sendEventToApp(event);
}

void OVRAIPCSocket::Connect() {
    // Any of the three means a meeting is done or pending, so a repeated Connect does nothing.
    if (!myConnection && !myListener && !myTimer)
        meet();
}

void OVRAIPCSocket::Close() {
    if (myConnection)
        myConnection->Close();
}

void OVRAIPCSocket::handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* broadcaster) {
    // Only the firing of the current timer counts; events from any other broadcaster are ignored.
    if (!myTimer || broadcaster != myTimer.get() || event->name() != "TimerAction")
        return;
    OVLog::AddDebugEntry("Listening for " + myAppName + " from outside the call chain.");
    myTimer.reset();
    meet();
}

void OVRAIPCSocket::meet() {
    try {
        LinkSocketFile::prepareFolder(myPath);
        // Under the lock nobody else decides between connecting and listening on this path.
        const LinkSocketFile::FileLock lock(myPath + QStringLiteral(".lock"), true);
        LinkSocketFile::Attempt attempt = LinkSocketFile::connectTo(myPath);
        if (attempt.outcome == LinkSocketFile::Outcome::Connected) {
            connected(std::move(attempt.socket));
            return;
        }
        if (attempt.outcome == LinkSocketFile::Outcome::Failed)
            throw LinkSocketFile::Error(attempt.reason);
        // Any other outcome leads to removing the file and listening on the path.
        LinkSocketFile::removeStale(myPath);
        myListener = std::make_unique<LinkListener>(
            myPath, [this](LinkSocketFile::Descriptor socket) { accepted(std::move(socket)); });
        myFailing = false;
        // Reached only once listening: the run of failures ends and the delay starts short again.
        myRetryDelay = kFirstRetryMilliseconds;
    } catch (const LinkSocketFile::PathTooLong& error) {
        OVLog::AddLogEntry("The link with " + myAppName + " cannot open: " + error.what(),
                           OVException::Error);
    } catch (const LinkSocketFile::Error& error) {
        // The first failure of a run is a warning; its repeats are only traced.
        OVLog::AddLogEntry("Remote App error: " + std::string(error.what()),
                           myFailing ? OVException::Debug : OVException::Warning);
        myFailing = true;
        // Example: from the first delay of 1 ms the retries wait 2, 4, 8 ms and so on, capped at
        // 5000 ms; PathTooLong is logged above and not retried.
        retryLater(std::min(myRetryDelay * 2, kLongestRetryMilliseconds));
    }
}

void OVRAIPCSocket::accepted(LinkSocketFile::Descriptor socket) {
    if (myConnection) {
        OVLog::AddLogEntry("Closed a further connection on " + myPath.toStdString() + ": " +
                               myAppName + " is connected already",
                           OVException::Warning);
        return;
    }
    connected(std::move(socket));
}

void OVRAIPCSocket::connected(LinkSocketFile::Descriptor socket) {
    myConnection = new LinkConnection(std::move(socket), myAppName);
    myConnection->setParent(this);
    if (!myConnection->isOpen()) {
        // A descriptor that Qt refuses is retried like a failed meeting, with a doubled delay.
        delete std::exchange(myConnection, nullptr);
        retryLater(std::min(myRetryDelay * 2, kLongestRetryMilliseconds));
        return;
    }
    myConnection->setHandlers([this](const OVRemoteEventPtr& event) { received(event); },
                              [this] { connectionLost(); });
    // Starts the clock that connectionLost uses to decide whether this meeting was settled.
    myConnectedFor.start();
    OVLog::AddDebugEntry("Connected to " + myAppName + " on same computer.");
    myApp = myFinder.CreateNewRemoteApp();
    // The peer sends through this socket, which forwards to whichever connection is current.
    myApp->setSocket(this);
    myFinder.AppConnected(myApp);
}

void OVRAIPCSocket::received(const OVRemoteEventPtr& event) {
    // Held here: a listener may end the connection while the event is delivered.
    if (const OVRAIPCAppPtr app = myApp)
        app->receiveRemoteEvent(event);
}

void OVRAIPCSocket::connectionLost() {
    // Deleted once the signal that reported the loss has returned.
    myConnection->deleteLater();
    myConnection = nullptr;
    if (const OVRAIPCAppPtr app = std::exchange(myApp, nullptr)) {
        myFinder.AppDisconnected(app);
        app->destroy();
    }
    OVLog::AddDebugEntry("lost connection with remote app " + myAppName);
    // Example: a connection that lasted 300 ms after a 40 ms delay leads to an 80 ms wait; one
    // that lasted 2 s resets the wait to 1 ms.
    const bool settled = myConnectedFor.elapsed() >= kSettledMilliseconds;
    myRetryDelay =
        settled ? kFirstRetryMilliseconds : std::min(myRetryDelay * 2, kLongestRetryMilliseconds);
    // A listener keeps listening; a connector takes its peer's place.
    if (!myListener)
        retryLater(myRetryDelay);
}

void OVRAIPCSocket::retryLater(int delay) {
    myRetryDelay = delay;
    // Replacing the pointer drops any earlier timer, so at most one retry is pending.
    myTimer = std::make_unique<OVBroadcastingTimer>(myPath.toStdString(), delay);
    OVEventGlobals::ListenTo(this, myTimer.get());
}
