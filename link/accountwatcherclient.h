// Link layer: the agent's account events as the desktop's windows want them. It listens to the
// agent locator, to the connected agent and to the local "Accounts" model, and turns what they
// broadcast into hooks, which a window's subclass fills in. Main thread only.
#pragma once

#include "core/events.h"
#include "link/agentpeer.h"

#include <cstdint>
#include <string>

class AgentLocator;

class AccountWatcherClient : public OVListenerInterface {
public:
    explicit AccountWatcherClient(AgentLocator& locator);
    ~AccountWatcherClient() override;

    // Listens to the locator (and through it to each agent that connects) and to "Accounts".
    void Start();
    void Stop();

    // Start or stop every account in the agent; an error (no account enabled, no agent) is
    // logged, not raised.
    void startFetchingAll();
    void stopFetchingAll();
    [[nodiscard]] int NumberOfAccountsFetching() const;
    [[nodiscard]] bool isFetching() const;

    void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* broadcaster) override;

protected:
    virtual void AccountCreated(std::int64_t /*accountID*/) {}
    virtual void AccountDeleted(std::int64_t /*accountID*/) {}
    virtual void AccountChanged(std::int64_t /*accountID*/) {}
    // The agent changed the account records, and "Accounts" was loaded again.
    virtual void AccountsReloaded() {}
    virtual void FetchStarted(std::int64_t /*accountID*/) {}
    virtual void FetchComplete(std::int64_t /*accountID*/) {}
    virtual void FetchCancelled(std::int64_t /*accountID*/) {}
    virtual void FetchErrorContinuable(std::int64_t /*accountID*/, const std::string& /*error*/) {}
    virtual void FetchDataReceived(std::int64_t /*accountID*/, std::int64_t /*bytes*/) {}
    virtual void FetchDataMaximumChanged(std::int64_t /*accountID*/, std::int64_t /*bytes*/) {}
    virtual void StatusUpdate(const std::string& /*status*/) {}
    virtual void FetchCompleteAllAccounts() {}
    virtual void UpdateMailList() {}
    virtual void UpdateProgress(std::int64_t /*completed*/, std::int64_t /*total*/) {}
    virtual void AgentConnected(bool /*connected*/) {}
    virtual void TestResult(std::int64_t /*accountID*/, bool /*success*/,
                            const std::string& /*errorMessage*/) {}
    virtual void Testing(std::int64_t /*accountID*/, bool /*isTesting*/) {}

private:
    // The agent's events; false for an event that is not one of them.
    bool handleAgentEvent(const OVEvent& event, std::int64_t id);
    // The "Accounts" model's and the locator's events; false likewise.
    bool handleLocalEvent(const OVEvent& event, std::int64_t id);
    void runLogged(const char* location, void (KestrixAgentPeer::*operation)());

    AgentLocator& myLocator;
    KestrixAgentPeerPtr myAgent; // the connected agent, while it is connected
};
