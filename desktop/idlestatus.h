// Desktop layer: the status line of the main window while nothing is fetched: when the agent
// last fetched, whether that went wrong, and how many proxy and helper accounts are on; or,
// with nothing of that to tell, whether the agent is connected.
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

struct IdleStatus {
    std::optional<QDateTime> lastFetch;
    bool lastFetchError = false;
    int proxyAccounts = 0;  // enabled and proxied
    int helperAccounts = 0; // enabled, not proxied
    bool connected = false;

    [[nodiscard]] QString text() const;
    // The time as the status line shows it.
    [[nodiscard]] static QString shortTime(const QDateTime& time);
};
