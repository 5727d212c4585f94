// Link layer: what the desktop knows of the agent's fetching, kept from the agent's account
// events. Every "fetchStarted" counts an account in and every "fetchStopped" counts one out,
// whether it ended cleanly, with an error or cancelled; the count never drops below 0, and the
// agent going away resets it all.
#pragma once

#include "core/date.h"
#include "core/events.h"

#include <optional>

class AgentFetchState {
public:
    // Applies "fetchStarted" and "fetchStopped"; other events change nothing. Returns whether
    // the event was one of the two.
    bool handle(const OVEvent& event);
    // The agent is gone: nothing is fetching, and no request waits for an answer.
    void reset();
    // A start or stop request was sent and waits for the agent's next change of state.
    void requestSent() noexcept { myStatusChanging = true; }

    [[nodiscard]] bool isFetching() const noexcept { return myIsFetching; }
    [[nodiscard]] int accountsFetching() const noexcept { return myAccountsFetching; }
    [[nodiscard]] bool statusChanging() const noexcept { return myStatusChanging; }
    // When fetching last ended; nothing while fetching or before the first fetch.
    [[nodiscard]] const std::optional<OVDate>& lastFetchTime() const noexcept {
        return myLastFetchTime;
    }
    // An account reported an error since fetching last started.
    [[nodiscard]] bool lastFetchError() const noexcept { return myLastFetchError; }

private:
    void setFetching(bool fetching);

    bool myIsFetching = false;
    int myAccountsFetching = 0;
    bool myStatusChanging = false;
    std::optional<OVDate> myLastFetchTime;
    bool myLastFetchError = false;
};
