/*
 * Wraps one connection to the agent's control socket and turns its callbacks into a blocking wait.
 * The connection's handlers queue every received event and note a lost connection, whether or not
 * a wait is running. waitFor drains that queue into the caller's watcher and runs a local Qt event
 * loop in between. The handlers quit that loop through myWakeUp, which waitFor sets only while it
 * runs.
 */
#include "tools/agentlink.h"

#include "link/connection.h"
#include "link/socketfile.h"

#include <QEventLoop>
#include <QTimer>

// Any outcome other than Connected yields null, so callers only need to test for null.
std::unique_ptr<AgentLink> AgentLink::connect(const QString& socketPath) {
    LinkSocketFile::Attempt attempt = LinkSocketFile::connectTo(socketPath);
    if (attempt.outcome != LinkSocketFile::Outcome::Connected)
        return nullptr;
    return std::make_unique<AgentLink>(
        std::make_unique<LinkConnection>(std::move(attempt.socket), "Kestrix Agent"));
}

AgentLink::AgentLink(std::unique_ptr<LinkConnection> connection)
    : myConnection(std::move(connection)) {
    // Events are queued even when no wait runs, so a later waitFor shows them first. myWakeUp is
    // called only when set, so events and loss outside a wait just update state.
    myConnection->setHandlers(
        [this](const OVRemoteEventPtr& event) {
            myReceived.push_back(event);
            if (myWakeUp)
                myWakeUp();
        },
        [this] {
            myLost = true;
            if (myWakeUp)
                myWakeUp();
        });
}

AgentLink::~AgentLink() = default;

void AgentLink::send(const OVRemoteEvent& event) {
    myConnection->sendEventToApp(event);
}

bool AgentLink::isOpen() const {
    // A loss reported by the handler counts even while the connection itself still reports open.
    return !myLost && myConnection->isOpen();
}

bool AgentLink::waitFor(const Watcher& watcher, std::chrono::milliseconds timeout) {
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&deadline, &QTimer::timeout, [&] {
        timedOut = true;
        loop.quit();
    });
    // An arriving event or a loss quits the loop, so the outer while checks the queue and myLost
    // again.
    myWakeUp = [&loop] { loop.quit(); };
    deadline.start(timeout);
    bool done = false;
    while (!done && !timedOut) {
        // Stops in the middle of the queue on Done and leaves the later events for the next wait.
        while (!done && !myReceived.empty()) {
            const OVRemoteEventPtr event = myReceived.front();
            myReceived.pop_front();
            done = watcher(*event) == Seen::Done;
        }
        if (done || myLost)
            break;
        loop.exec();
    }
    // Cleared so that a handler called after return never quits the local loop, which no longer
    // exists.
    myWakeUp = {};
    return done;
}
