// Agent layer: the real services behind the agent's seams: the account watcher fetches, and the
// local POP3 server serves the e-mail program, its log-ins fetching through the accounts.
#pragma once

#include "agent/agentservices.h"
#include "core/events.h"

#include <map>
#include <set>

class WatcherFetcher final : public AgentFetcher {
public:
    void startFetchingAll(bool userInitiated) override;
    void stopFetchingAll() override;
    [[nodiscard]] bool isFetching() const override;
};

class POPLocalMail final : public AgentLocalMail {
public:
    // The e-mail program's log-ins fetch through the accounts from now on.
    POPLocalMail();
    [[nodiscard]] std::string listen(std::uint16_t port) override;
};

// The accounts as the link shows them: the watcher's events, a connection test, and what each
// account's last fetch came to, remembered from the watcher's events while the agent runs.
class WatcherAccounts final : public AgentAccounts, public OVListenerInterface {
public:
    WatcherAccounts();
    ~WatcherAccounts() override;

    [[nodiscard]] OVBroadcasterInterface* broadcaster() override;
    [[nodiscard]] std::vector<std::int64_t> fetchingAccounts() const override;
    [[nodiscard]] TestStart test(std::int64_t accountID) override;
    [[nodiscard]] std::vector<Status> statuses() const override;

    void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* broadcaster) override;

private:
    std::map<std::int64_t, Status> myLastFetches;
    std::set<std::int64_t> myTesting; // accounts whose connection test runs
};
