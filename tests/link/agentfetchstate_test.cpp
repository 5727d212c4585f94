// The desktop's count of the agent's fetching accounts.
#include "link/agentfetchstate.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Checks AgentFetchState, which counts the agent's fetching accounts from the events it is handed.
// stopped builds a fetchStopped event carrying its hasError and userCancelled flags. The tests
// feed started and stopped events in sequence. After each step they check the count, isFetching,
// and whether a last fetch time is set. The cases show that the last fetch time is present exactly
// when nothing is fetching.
OVEvent stopped(bool error = false, bool cancelled = false) {
    OVEvent event("fetchStopped");
    event.addNamedParameter("hasError", error);
    event.addNamedParameter("userCancelled", cancelled);
    return event;
}

TEST(AgentFetchState, CountsAccountsInAndOutWhateverTheirEnd) {
    struct Step {
        OVEvent event;
        int count;
        bool fetching;
    };
    // FETCHSTARTED counts like fetchStarted, so event names match regardless of case. A stop with
    // nothing fetching leaves the count at 0. Unrelated events change nothing.
    const std::vector<std::pair<const char*, std::vector<Step>>> cases = {
        {"one of two fails",
         {{OVEvent("fetchStarted"), 1, true},
          {OVEvent("fetchStarted"), 2, true},
          {stopped(true), 1, true}}},
        {"both end",
         {{OVEvent("FETCHSTARTED"), 1, true},
          {OVEvent("fetchStarted"), 2, true},
          {stopped(), 1, true},
          {stopped(false, true), 0, false}}},
        {"more stops than starts",
         {{stopped(), 0, false},
          {OVEvent("fetchStarted"), 1, true},
          {stopped(), 0, false},
          {stopped(), 0, false}}},
        {"other events", {{OVEvent("fetchStarted"), 1, true}, {OVEvent("statusChanged"), 1, true}}},
    };
    for (const auto& [what, steps] : cases) {
        SCOPED_TRACE(what);
        AgentFetchState state;
        for (const Step& step : steps) {
            (void)state.handle(step.event);
            EXPECT_EQ(state.accountsFetching(), step.count);
            EXPECT_EQ(state.isFetching(), step.fetching);
            // Each step also checks that a last fetch time exists only while the count is 0.
            EXPECT_EQ(state.lastFetchTime().has_value(), !step.fetching);
        }
    }
}

TEST(AgentFetchState, ErrorsLastUntilTheNextStartAndLossResetsEverything) {
    AgentFetchState state;
    (void)state.handle(OVEvent("fetchStarted"));
    (void)state.handle(OVEvent("fetchStarted"));
    OVEvent failed = stopped(true);
    // The error flag is present under both spellings, both set to true.
    failed.addNamedParameter("haserror", true);
    (void)state.handle(failed);
    EXPECT_TRUE(state.lastFetchError());
    EXPECT_FALSE(state.lastFetchTime());

    // requestSent marks the status as changing until something clears it, such as the reset that
    // follows.
    state.requestSent();
    EXPECT_TRUE(state.statusChanging());
    // Reset clears both the count and the changing status, and leaves a last fetch time as if
    // fetching had ended.
    state.reset();
    EXPECT_EQ(state.accountsFetching(), 0);
    EXPECT_FALSE(state.isFetching());
    EXPECT_FALSE(state.statusChanging());
    EXPECT_TRUE(state.lastFetchTime());

    (void)state.handle(OVEvent("fetchStarted"));
    // A new start clears the remembered error and the last fetch time.
    EXPECT_FALSE(state.lastFetchError());
    EXPECT_FALSE(state.lastFetchTime());
}

} // namespace
