// Test support for the desktop program: a stand-in for Kestrix Agent in the test's process. It
// meets the desktop on the real rendezvous of the test's home, holds the agent's lock while it
// "runs", records every event the desktop sends and sends what the test scripts. It is also the
// desktop's process operations, so no real process is ever signalled: quitting it disconnects
// it and lets go of the lock; launching it records the program and, when told to, starts it.
#pragma once

#include "core/events.h"
#include "link/agentlock.h"
#include "link/agentprocess.h"
#include "link/ipcfinder.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace KestrixTest {

class StandInAgent final : public AgentProcessControl, public OVListenerInterface {
public:
    StandInAgent();
    ~StandInAgent() override;

    // Starts: takes the lock and offers itself on the rendezvous; true once the desktop is
    // connected.
    [[nodiscard]] bool start();
    void stop();
    [[nodiscard]] bool connected() const { return myApp != nullptr; }
    [[nodiscard]] bool running() const { return myLock != nullptr; }

    // Sends an event to the desktop.
    void send(const std::string& name, const OVDictionary& parameters = {});
    // Announces the agent's path and version (the desktop's own agent when path is empty).
    void announce(const std::string& path, const std::string& version);

    // The events of that name received so far.
    [[nodiscard]] std::vector<OVEventPtr> received(const std::string& name) const;
    void clearReceived() { myReceived.clear(); }

    void quit(pid_t pid) override;
    void launch(const QString& program) override;
    [[nodiscard]] const std::vector<QString>& launched() const noexcept { return myLaunched; }
    [[nodiscard]] const std::vector<pid_t>& quitted() const noexcept { return myQuitted; }
    // Whether a launch starts the stand-in again.
    bool startOnLaunch = false;
    // The program the desktop is told is its agent.
    [[nodiscard]] QString program() const { return myProgram; }

    void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* broadcaster) override;

private:
    QString myProgram;
    std::unique_ptr<AgentLock> myLock;
    std::unique_ptr<OVRAIPCFinder> myFinder;
    OVRAIPCAppPtr myApp;
    std::vector<OVEventPtr> myReceived;
    std::vector<QString> myLaunched;
    std::vector<pid_t> myQuitted;
};

} // namespace KestrixTest
