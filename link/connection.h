// Link layer: one connected link socket, checked, framed and bounded. It reads frames into
// remote events and writes events as frames; a frame that breaks the format or a bound closes
// the connection with one log line. Main thread only.
#pragma once

#include "link/remoteapp.h"
#include "link/socketfile.h"
#include "link/wireformat.h"

#include <QObject>

#include <functional>
#include <memory>
#include <string>

class QLocalSocket;

class LinkConnection : public QObject, public OVRASocket {
    Q_OBJECT
public:
    using EventHandler = std::function<void(const OVRemoteEventPtr&)>;
    using LostHandler = std::function<void()>;

    // Takes over a connected socket whose peer was already checked. peerName names the peer in
    // log lines.
    LinkConnection(LinkSocketFile::Descriptor socket, std::string peerName);
    ~LinkConnection() override;

    // Called for each event received, and once when the connection ends (closed by either
    // side or for a broken frame). Either may destroy the connection.
    void setHandlers(EventHandler onEvent, LostHandler onLost);
    [[nodiscard]] bool isOpen() const;

    // OVRASocket
    void sendEventToApp(const OVRemoteEvent& event) override;
    void Connect() override {}
    void destroy() override { Close(); }
    void setRemoteApp(OVRemoteApp* /*app*/) override {}
    void Close() override;

private:
    void readAvailable();
    void lost();

    std::unique_ptr<QLocalSocket> mySocket;
    std::string myPeerName;
    LinkWire::FrameReader myReader;
    EventHandler myOnEvent;
    LostHandler myOnLost;
    bool myLost = false;
};
