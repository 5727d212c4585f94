// Agent layer: what the agent's launch and schedules ask of the services that fetch mail and
// serve it to the e-mail program. The program hands the real ones to AgentModule; tests hand
// in their own.
#pragma once

#include <cstdint>
#include <string>

// Starts and stops the fetch of every enabled account (the main account watcher).
class AgentFetcher {
public:
    virtual ~AgentFetcher() = default;
    virtual void startFetchingAll(bool userInitiated) = 0;
    virtual void stopFetchingAll() = 0;
    // Whether any account is fetching now.
    [[nodiscard]] virtual bool isFetching() const = 0;
};

// The POP3 server on this computer from which the e-mail program collects its mail.
class AgentLocalMail {
public:
    virtual ~AgentLocalMail() = default;
    // Starts listening on the port; empty when it listens, otherwise why it cannot.
    [[nodiscard]] virtual std::string listen(std::uint16_t port) = 0;
};
