// Link layer: the one socket of a finder. It connects to a peer listening on the finder's path
// or, when nobody listens, listens there itself, so whichever program starts first listens.
// While it listens it serves one peer at a time: a further connection is closed and logged.
// When the peer goes, it waits a moment outside the call chain and meets again, which makes the
// program that stays behind the listener for the next start of its peer. Other failures are
// retried with a growing delay. Main thread only; nothing here runs a nested event loop.
#pragma once

#include "core/broadcastingtimer.h"
#include "link/remoteapp.h"
#include "link/socketfile.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <memory>
#include <string>

class LinkConnection;
class LinkListener;

class OVRAIPCSocket : public QObject, public OVRASocket, public OVListenerInterface {
    Q_OBJECT
public:
    static constexpr int kFirstRetryMilliseconds = 1;
    static constexpr int kLongestRetryMilliseconds = 5000;
    // A connection that lasts this long counts as a meeting: the next retry starts short again.
    static constexpr qint64 kSettledMilliseconds = 1000;

    explicit OVRAIPCSocket(OVRAIPCFinder& finder);
    ~OVRAIPCSocket() override;

    [[nodiscard]] const QString& Path() const noexcept { return myPath; }
    [[nodiscard]] bool IsConnected() const;
    [[nodiscard]] bool isListening() const noexcept { return myListener != nullptr; }

    // OVRASocket
    void sendEventToApp(const OVRemoteEvent& event) override;
    // Meets the peer: connects, or listens when nobody listens.
    void Connect() override;
    void destroy() override { Close(); }
    void setRemoteApp(OVRemoteApp* /*app*/) override {}
    // Closes the connection to the peer, which counts as losing it.
    void Close() override;

    // The retry timer.
    void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* broadcaster) override;

private:
    void meet();
    void accepted(LinkSocketFile::Descriptor socket);
    void connected(LinkSocketFile::Descriptor socket);
    void received(const OVRemoteEventPtr& event);
    void connectionLost();
    void retryLater(int delay);

    OVRAIPCFinder& myFinder;
    QString myPath;
    std::string myAppName;
    std::unique_ptr<LinkListener> myListener;
    LinkConnection* myConnection = nullptr; // a child of this object
    OVRAIPCAppPtr myApp;
    std::unique_ptr<OVBroadcastingTimer> myTimer;
    int myRetryDelay = kFirstRetryMilliseconds;
    bool myFailing = false;
    QElapsedTimer myConnectedFor;
};
