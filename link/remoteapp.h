// Link layer: the program at the other end of the link, as seen from this one. It broadcasts
// every event that arrives from the peer (under the peer's name) and forwards to the peer every
// event of the local broadcasters it listens to. Subclasses fill in the hooks. Main thread only.
#pragma once

#include "link/remoteevent.h"

#include <memory>
#include <string>

class OVRemoteApp;
class OVRAIPCFinder;
class OVRAIPCSocket;

// The transport under a peer object.
class OVRASocket {
public:
    virtual ~OVRASocket() = default;
    virtual void sendEventToApp(const OVRemoteEvent& event) = 0;
    virtual void Connect() = 0;
    virtual void destroy() = 0;
    virtual void setRemoteApp(OVRemoteApp* app) = 0;
    virtual void Close() = 0;
};

class OVRemoteApp : public OVObject, public OVBroadcasterInterface, public OVListenerInterface {
public:
    static constexpr int kStatusDisconnected = 8;
    static constexpr int kStatusConnected = 9;

    explicit OVRemoteApp(std::string name = "UnnamedRemoteApp");
    ~OVRemoteApp() override;

    void listenerAdded(OVListenerInterface* listener) override;
    [[nodiscard]] std::string getBroadcasterName() const override { return myName; }

    // Writes the event to the peer when a transport is attached; otherwise does nothing. From
    // another thread the write is handed to the main thread, where the transport lives.
    void sendEventToApp(const OVRemoteEvent& event);
    void setSocket(OVRASocket* socket);
    [[nodiscard]] OVRASocket* socket() const noexcept { return mySocket; }
    // Stops broadcasting and listening and lets go of the transport. Remembered listeners
    // attach themselves to the next peer object of the same name.
    void destroy(bool rememberListeners = true);
    [[nodiscard]] const std::string& name() const noexcept { return myName; }

    // Forwards a local event: the hook sees a copy, which travels with "broadcaster" added.
    // Broadcasters on any thread may be listened to; the hook runs on the broadcasting thread.
    void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* broadcaster) override;
    void setStatus(int status);
    [[nodiscard]] int status() const noexcept { return myStatus; }
    void Disconnect();
    // An event from the peer: the hook, then a local broadcast from this object.
    void receiveRemoteEvent(const OVRemoteEventPtr& event);

    [[nodiscard]] const std::string& fullname() const noexcept { return myFullName; }
    void setFullname(std::string name) { myFullName = std::move(name); }
    [[nodiscard]] std::string Address() const { return GetAddress(); }
    [[nodiscard]] int Port() const { return GetPort(); }
    [[nodiscard]] int Domain() const { return GetDomain(); }

protected:
    virtual void handleLocalEvent(OVEvent& /*event*/, OVBroadcasterInterface* /*broadcaster*/) {}
    virtual void handleRemoteEvent(const OVRemoteEventPtr& /*event*/, OVRemoteApp* /*app*/) {}
    virtual void OnListenerAdded(OVListenerInterface* /*listener*/) {}
    virtual void statusChanged(int /*oldStatus*/, int /*newStatus*/) {}
    [[nodiscard]] virtual std::string GetAddress() const { return {}; }
    [[nodiscard]] virtual int GetPort() const { return 0; }
    [[nodiscard]] virtual int GetDomain() const { return 0; }

private:
    OVRASocket* mySocket = nullptr; // used on the main thread only
    // Gone with the object; a write handed to the main thread checks it there first.
    std::shared_ptr<int> myAlive = std::make_shared<int>(0);
    std::string myName;
    int myStatus = 0;
    std::string myFullName;
};
using OVRemoteAppPtr = std::shared_ptr<OVRemoteApp>;

// A peer on this computer, reached through the finder's socket.
class OVRAIPCApp : public OVRemoteApp {
public:
    explicit OVRAIPCApp(std::string name);

    [[nodiscard]] OVRAIPCFinder* IPCFinder() const noexcept { return myIPCFinder; }
    void setIPCFinder(OVRAIPCFinder* finder) noexcept { myIPCFinder = finder; }
    [[nodiscard]] OVRAIPCSocket* Socket() const;

protected:
    [[nodiscard]] std::string GetAddress() const override { return "This computer"; }
    [[nodiscard]] int GetDomain() const override { return 2; }

private:
    OVRAIPCFinder* myIPCFinder = nullptr;
};
using OVRAIPCAppPtr = std::shared_ptr<OVRAIPCApp>;
