// Test support for the link's tests: a private folder per test for the socket, a listener that
// records what a finder and its peers broadcast, and waiting with the event loop running.
#pragma once

#include "core/events.h"
#include "link/agentlock.h"
#include "link/agentprocess.h"
#include "link/ipcfinder.h"
#include "tests/link/peer/linkpeertable.h"
#include "tests/support/logcapture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace LinkTest {

// Runs the event loop until the condition holds or the time is up; returns the condition.
inline bool spinUntil(const std::function<bool()>& condition, int milliseconds = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The event carries the value table as it must arrive.
inline void expectValueTable(const OVEvent& event) {
    EXPECT_EQ(event.name(), LinkPeerTable::kEventName);
    for (const auto& row : LinkPeerTable::rows()) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(event.hasNamedParameter(row.key), !row.arrives.isNull());
        if (!row.arrives.isNull()) {
            EXPECT_EQ(event.getNamedParameter(row.key).type(), row.arrives.type());
            EXPECT_EQ(event.getNamedParameter(row.key), row.arrives);
        }
    }
    EXPECT_FALSE(event.hasNamedParameter(LinkWire::kNameKey));
}

// Listens to a finder and to every peer it announces.
class Recorder : public OVListenerInterface {
public:
    explicit Recorder(OVRAIPCFinder& finder) { OVEventGlobals::ListenTo(this, &finder); }
    ~Recorder() override { OVEventGlobals::stopListening(this); }

    void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* broadcaster) override {
        if (event->name() == "IPCAppAdded") {
            ++added;
            app = event->getNamedParameter("IPCApp").toObject<OVRAIPCApp>();
            OVEventGlobals::ListenTo(this, app.get());
        } else if (event->name() == "IPCAppToBeRemoved") {
            ++removed;
            app.reset();
        } else if (dynamic_cast<OVRAIPCApp*>(broadcaster)) {
            received.push_back(event);
        }
    }

    int added = 0;
    int removed = 0;
    OVRAIPCAppPtr app;
    std::vector<OVEventPtr> received;
};

// A folder of its own for each test's socket, short enough for a socket address.
class SocketFolder {
public:
    SocketFolder() : myDir(QStringLiteral("/tmp/kxlink-XXXXXX")) {}
    [[nodiscard]] QString socketPath() const {
        return myDir.path() + QStringLiteral("/link/.KestrixClientAgent");
    }
    [[nodiscard]] QString path() const { return myDir.path(); }

private:
    QTemporaryDir myDir;
};

// Records the operations; "quitting" the agent lets go of the lock it holds.
class FakeControl : public AgentProcessControl {
public:
    std::unique_ptr<AgentLock> agentLock;
    bool agentQuits = true;
    std::vector<pid_t> quitted;
    std::vector<QString> launched;

    void quit(pid_t pid) override {
        quitted.push_back(pid);
        if (agentQuits)
            agentLock.reset();
    }
    void launch(const QString& program) override { launched.push_back(program); }
};

} // namespace LinkTest
