// The main window's fetch bar and its status line while nothing is fetched, as values.
#include "desktop/fetchprogress.h"
#include "desktop/idlestatus.h"

#include <gtest/gtest.h>

#include <vector>

#include <climits>

namespace {

// Two accounts expecting 100 and 300 KiB, with 60 and 40 KiB received, give a maximum of 400 and a
// value of 100.
TEST(FetchProgressTest, SumsTheAccountsAndKeepsTheTotalWhenOneEnds) {
    FetchProgress progress;
    progress.setMaximum(1, 100 * 1024);
    progress.setMaximum(2, 300 * 1024);
    progress.setReceived(1, 60 * 1024);
    progress.setReceived(2, 40 * 1024);
    EXPECT_EQ(progress.maximumKiB(), 400);
    EXPECT_EQ(progress.valueKiB(), 100);
    // Account 1 ends early: what it expected stays in the total.
    progress.accountFinished(1);
    EXPECT_EQ(progress.maximumKiB(), 400);
    EXPECT_EQ(progress.valueKiB(), 100);
    // Account 2 at 300 KiB plus account 1's 60 KiB gives 360: a finished account's received amount
    // stays in the value too.
    progress.setReceived(2, 300 * 1024);
    EXPECT_EQ(progress.valueKiB(), 360);
    progress.accountFinished(2);
    EXPECT_EQ(progress.maximumKiB(), 400);
    // clear() drops every account, so both values fall to 0.
    progress.clear();
    EXPECT_EQ(progress.maximumKiB(), 0);
    EXPECT_EQ(progress.valueKiB(), 0);
}

// Whatever the agent reports, the bar gets values it can show.
TEST(FetchProgressTest, ValuesStayWithinTheBarsRange) {
    struct Case {
        const char* name;
        std::int64_t maximum;
        std::int64_t received;
        int maximumKiB;
        int valueKiB;
    };
    // Received is capped at the maximum (50 KiB of 10 gives 10), and negative values become 0.
    // 8<<40 bytes is 8<<30 KiB, past INT_MAX, and so is 4<<40 bytes. 4<<50 bytes caps the maximum
    // while 1<<20 bytes is 1024 KiB.
    const std::vector<Case> cases = {
        {"more received than expected", 10 * 1024, 50 * 1024, 10, 10},
        {"negative values", -5, -7, 0, 0},
        {"beyond an int of bytes", 8LL << 40, 4LL << 40, INT_MAX, INT_MAX},
        {"beyond an int of KiB", 4LL << 50, 1LL << 20, INT_MAX, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FetchProgress progress;
        progress.setMaximum(7, c.maximum);
        progress.setReceived(7, c.received);
        EXPECT_EQ(progress.maximumKiB(), c.maximumKiB);
        EXPECT_EQ(progress.valueKiB(), c.valueKiB);
    }
}

// Field by field: GCC 12 warns wrongly about an optional<QDateTime> inside an aggregate.
IdleStatus idle(const std::optional<QDateTime>& lastFetch, bool error, int proxy, int helper,
                bool connected) {
    IdleStatus status;
    status.lastFetch = lastFetch;
    status.lastFetchError = error;
    status.proxyAccounts = proxy;
    status.helperAccounts = helper;
    status.connected = connected;
    return status;
}

TEST(IdleStatusTest, TellsTheLastFetchTheErrorsAndTheAccountsOrTheConnection) {
    // A fixed time, so the expected line is built from the same shortTime text.
    const QDateTime when(QDate(2026, 3, 4), QTime(9, 41));
    const QString last = "Last mail fetch: " + IdleStatus::shortTime(when) + ".";
    struct Case {
        IdleStatus status;
        QString text;
    };
    // The order is the last fetch, the error notice, then the proxy and helper counts, singular
    // for 1. The connection line appears only when none of these apply; with an error and no
    // connection, only the error notice shows.
    const std::vector<Case> cases = {
        {idle(when, false, 1, 0, true), last + " 1 proxy account."},
        {idle(when, true, 2, 3, true),
         last + " Check log for recent errors. 2 proxy accounts. 3 helper accounts."},
        {idle(std::nullopt, false, 0, 1, true), "1 helper account."},
        {idle(std::nullopt, true, 0, 0, false), "Check log for recent errors."},
        {idle(std::nullopt, false, 0, 0, true), "Connected to Kestrix Agent."},
        {idle(std::nullopt, false, 0, 0, false),
         "Failed to connect to Kestrix Agent. Try quitting and relaunching or logging out and "
         "back in."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(c.status.text(), c.text);
    }
}

} // namespace
