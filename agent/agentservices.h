// Agent layer: what the agent's launch, schedules and link ask of the services that fetch mail
// and serve it to the e-mail program. The program hands the real ones to AgentModule; tests hand
// in their own.
#pragma once

#include "core/date.h"
#include "core/events.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// What the link tells the desktop and kestrixctl about the accounts (the main account watcher).
// Called on the main thread.
class AgentAccounts {
public:
    enum class TestStart { Started, NoSuchAccount, Busy };

    // One account as the watcher knows it now.
    struct Status {
        std::int64_t recordID = 0;
        bool fetching = false;
        std::optional<OVDate> lastFetch; // none before its first fetch
        bool hasError = false;
        int errorNumber = 0;
        std::string errorMessage;
    };

    virtual ~AgentAccounts() = default;
    // Broadcasts the accounts' events ("fetchStarted", "fetchStopped", "TestStarted",
    // "TestResultReceived", ...) in the flattened form that can cross the link; every connected
    // peer listens to it.
    [[nodiscard]] virtual OVBroadcasterInterface* broadcaster() = 0;
    // The ids of the accounts fetching now.
    [[nodiscard]] virtual std::vector<std::int64_t> fetchingAccounts() const = 0;
    // Starts the connection test of an account that is not fetching; its progress arrives as
    // "TestStarted" and "TestResultReceived" from the broadcaster.
    [[nodiscard]] virtual TestStart test(std::int64_t accountID) = 0;
    // Every account, in the order of the accounts' table.
    [[nodiscard]] virtual std::vector<Status> statuses() const = 0;
};
