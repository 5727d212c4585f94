// Agent layer: the real services behind the agent's seams: the account watcher fetches, and the
// local POP3 server serves the e-mail program, its log-ins fetching through the accounts.
#pragma once

#include "agent/agentservices.h"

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
