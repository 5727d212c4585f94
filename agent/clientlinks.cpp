/*
 * Two listeners, the rendezvous finder and the control server, each make KestrixClient peers bound
 * to the module and welcome them when they arrive. ClientLinks owns both listeners and a worker
 * pool. It sends a code to the peers of both listeners at once, and it moves work between threads
 * through OVMainThreadCalls.
 */
#include "agent/clientlinks.h"

#include "agent/kestrixclient.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "retrieval/mainthreadcalls.h"

namespace {

// Each program connected either way is welcomed the same.
void welcome(const OVRAIPCAppPtr& app) {
    // A peer of another type is not welcomed.
    if (const auto client = std::dynamic_pointer_cast<KestrixClient>(app))
        client->welcome();
}

} // namespace

ClientLocator::ClientLocator(QString socketPath, AgentModule& module)
    : OVRAIPCFinder(std::move(socketPath), kPeerName), myModule(module) {}

OVRAIPCAppPtr ClientLocator::client() const {
    if (OVRAIPCAppPtr app = RemoteApp())
        return app;
    OVException error("Client is not currently running.");
    error.setLevel(OVException::Error);
    throw error;
}

void ClientLocator::AppAdded(const OVRAIPCAppPtr& app) {
    welcome(app);
}

// Both listeners make the same peer type, so the casts in welcome and sendTextToEveryClient
// succeed for every peer they create.
OVRAIPCAppPtr ClientLocator::GetNewRemoteApp(const std::string& peerName) {
    return std::make_shared<KestrixClient>(peerName, myModule);
}

ClientControlServer::ClientControlServer(QString socketPath, AgentModule& module)
    : LinkControlServer(std::move(socketPath), kPeerName), myModule(module) {}

void ClientControlServer::AppAdded(const OVRAIPCAppPtr& app) {
    welcome(app);
}

OVRAIPCAppPtr ClientControlServer::GetNewRemoteApp(const std::string& peerName) {
    return std::make_shared<KestrixClient>(peerName, myModule);
}

ClientLinks::ClientLinks(AgentModule& module, const QString& rendezvousPath,
                         const QString& controlPath)
    : myLocator(rendezvousPath, module), myControl(controlPath, module) {
    // Made here, on the main thread, before any thread posts to it.
    (void)OVMainThreadCalls::instance();
}

void ClientLinks::Start() {
    // The desktop rendezvous starts before the control socket opens.
    myLocator.Start();
    myControl.Start();
}

void ClientLinks::sendTextToEveryClient(int code, const std::string& text,
                                        const std::string& requestID) {
    // Desktop peers come first, then control peers; the event is built once below and the same
    // event goes to each.
    std::vector<OVRAIPCAppPtr> clients = myLocator.Apps();
    const std::vector<OVRAIPCAppPtr> controllers = myControl.Apps();
    clients.insert(clients.end(), controllers.begin(), controllers.end());
    if (clients.empty()) {
        OVLog::AddDebugEntry("No program is connected for code " + std::to_string(code) + ".");
        return;
    }
    OVRemoteEvent event = LinkCodes::textEvent(code, text);
    // An empty request id adds no parameter.
    if (!requestID.empty())
        event.addNamedParameter("requestID", requestID);
    for (const auto& app : clients) {
        if (const auto client = std::dynamic_pointer_cast<KestrixClient>(app))
            client->sendEventToApp(event);
    }
}

void ClientLinks::post(const std::weak_ptr<ClientLinks>& links, int code,
                       const std::string& requestID) {
    // The closure holds only a weak pointer, so a queued call does not keep the links alive; if
    // they are gone when it runs, nothing is sent.
    OVMainThreadCalls::instance().post([links, code, requestID] {
        if (const auto alive = links.lock())
            alive->sendTextToEveryClient(code, {}, requestID);
    });
}

void ClientLinks::runInBackground(std::function<std::function<void()>()> work) {
    // work() runs on a pool thread, and the closure it returns is posted to the main thread.
    // myWorkers is declared first, so it is destroyed last, after both listeners; QThreadPool's
    // destructor waits for running tasks.
    myWorkers.start([work = std::move(work)] { OVMainThreadCalls::instance().post(work()); });
}
