// Tools layer: kestrixctl's line to the running agent. It talks only to the agent's control
// socket (never to the desktop's rendezvous, which a desktop may hold), sends events and waits
// for the ones a command expects, running the event loop meanwhile. Main thread only.
#pragma once

#include "link/remoteevent.h"

#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>

class LinkConnection;

class AgentLink {
public:
    // What a waiting caller answers for each event it is shown.
    enum class Seen { Wait, Done };
    using Watcher = std::function<Seen(const OVEvent& event)>;

    // Connected to the socket; null when no agent listens there (an answer within the
    // connection's bounded wait).
    [[nodiscard]] static std::unique_ptr<AgentLink> connect(const QString& socketPath);
    explicit AgentLink(std::unique_ptr<LinkConnection> connection);
    ~AgentLink();
    AgentLink(const AgentLink&) = delete;
    AgentLink& operator=(const AgentLink&) = delete;

    void send(const OVRemoteEvent& event);
    [[nodiscard]] bool isOpen() const;
    // Shows the watcher every event received, those that came before this call first, until it
    // answers Done (true). False when the time-out passes first or the agent goes away.
    [[nodiscard]] bool waitFor(const Watcher& watcher, std::chrono::milliseconds timeout);

private:
    std::unique_ptr<LinkConnection> myConnection;
    std::deque<OVRemoteEventPtr> myReceived;
    std::function<void()> myWakeUp; // set while a wait runs
    bool myLost = false;
};
