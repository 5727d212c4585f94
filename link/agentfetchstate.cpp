/*
 * Counts fetching accounts from the agent's "fetchStarted" and "fetchStopped" events. setFetching
 * holds the shared side effects: a start clears the end time and the error flag, a stop stamps the
 * end time, and any change answers a pending request.
 */
#include "link/agentfetchstate.h"

#include "core/asciicase.h"
#include "core/log.h"

#include <algorithm>

bool AgentFetchState::handle(const OVEvent& event) {
    if (OVAsciiCase::equal(event.name(), "fetchStarted")) {
        ++myAccountsFetching;
        setFetching(true);
        return true;
    }
    if (!OVAsciiCase::equal(event.name(), "fetchStopped"))
        return false;
    // A stray stop, such as one arriving after reset, leaves the count at 0 instead of going
    // negative.
    myAccountsFetching = std::max(0, myAccountsFetching - 1);
    OVLog::AddDebugEntry("Number of accounts currently fetching: " +
                         std::to_string(myAccountsFetching));
    setFetching(myAccountsFetching > 0);
    if (event.getNamedParameter("haserror").toBool())
        myLastFetchError = true;
    return true;
}

void AgentFetchState::reset() {
    myAccountsFetching = 0;
    setFetching(false);
}

void AgentFetchState::setFetching(bool fetching) {
    myIsFetching = fetching;
    if (fetching) {
        myLastFetchTime.reset();
        myLastFetchError = false;
    } else {
        myLastFetchTime = OVDate();
    }
    myStatusChanging = false;
}
