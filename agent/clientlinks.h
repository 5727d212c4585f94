// Agent layer: the agent's ways in for the programs that control it. The desktop program meets
// the agent at the rendezvous (ClientLocator); kestrixctl and other programs of the same user
// connect to the control socket beside it (ClientControlServer). Every program connected either
// way is a KestrixClient and is served alike. The updater items tell every connected program to
// refresh its lists once the queue has done the work before them. Main thread only, except the
// updaters' processInQueue.
#pragma once

#include "core/queueitem.h"
#include "link/controlserver.h"
#include "link/ipcfinder.h"
#include "link/linkcodes.h"

#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <string>

class AgentModule;

// Where the desktop program meets the agent.
class ClientLocator final : public OVRAIPCFinder {
public:
    static constexpr const char* kPeerName = "Kestrix Desktop";

    ClientLocator(QString socketPath, AgentModule& module);

    // The connected desktop; raises OVException (level 4) when none is connected.
    [[nodiscard]] OVRAIPCAppPtr client() const;

protected:
    void AppAdded(const OVRAIPCAppPtr& app) override;
    [[nodiscard]] OVRAIPCAppPtr GetNewRemoteApp(const std::string& peerName) override;

private:
    AgentModule& myModule;
};

// The control socket: up to LinkControlServer::kMaxPeers programs at once.
class ClientControlServer final : public LinkControlServer {
public:
    static constexpr const char* kPeerName = "Kestrix Control";

    ClientControlServer(QString socketPath, AgentModule& module);

protected:
    void AppAdded(const OVRAIPCAppPtr& app) override;
    [[nodiscard]] OVRAIPCAppPtr GetNewRemoteApp(const std::string& peerName) override;

private:
    AgentModule& myModule;
};

class ClientLinks {
public:
    ClientLinks(AgentModule& module, const QString& rendezvousPath, const QString& controlPath);

    // Meets a waiting desktop or waits for one, and opens the control socket.
    void Start();
    [[nodiscard]] ClientLocator& locator() noexcept { return myLocator; }
    [[nodiscard]] ClientControlServer& controlServer() noexcept { return myControl; }

    // Sends the code and text to every connected program; a debug line when none is connected.
    // A request id, when given, goes with it: the program that sent the command it answers
    // knows its own answer by it.
    void sendTextToEveryClient(int code, const std::string& text,
                               const std::string& requestID = {});
    // The code (and request id) from any thread: the send runs on the main thread, unless the
    // links are gone by then.
    static void post(const std::weak_ptr<ClientLinks>& links, int code,
                     const std::string& requestID = {});
    // Runs the work on a worker thread, then the answer it returns on the main thread. Work
    // under way when the links go is waited for.
    void runInBackground(std::function<std::function<void()>()> work);

private:
    QThreadPool myWorkers;
    ClientLocator myLocator;
    ClientControlServer myControl;
};

// A queue item that sends one refresh code, without text, to every connected program.
class ClientUpdater : public QueuableItem {
public:
    void processInQueue() override { ClientLinks::post(myLinks, myCode, myRequestID); }
    [[nodiscard]] std::string itemDescription() const override { return {}; }
    void stop() override {}

protected:
    ClientUpdater(std::weak_ptr<ClientLinks> links, int code, std::string requestID = {})
        : myLinks(std::move(links)), myCode(code), myRequestID(std::move(requestID)) {}

private:
    std::weak_ptr<ClientLinks> myLinks;
    int myCode;
    std::string myRequestID;
};

// The message list changed: 801, with the request id of the command that changed it, if any.
class ClientListUpdater final : public ClientUpdater {
public:
    static constexpr int kCode = LinkCodes::ListUpdated;
    explicit ClientListUpdater(std::weak_ptr<ClientLinks> links, std::string requestID = {})
        : ClientUpdater(std::move(links), kCode, std::move(requestID)) {}
};

// The sender lists changed: 805.
class ClientSendersUpdater final : public ClientUpdater {
public:
    static constexpr int kCode = LinkCodes::SendersUpdated;
    explicit ClientSendersUpdater(std::weak_ptr<ClientLinks> links)
        : ClientUpdater(std::move(links), kCode) {}
};
