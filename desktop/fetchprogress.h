// Desktop layer: the bytes a fetch has received against those it expects, summed over the
// accounts that fetch. When an account ends, what it still expected moves to another account
// that goes on, so the total stays as it was. Values are counted in KiB and kept between 0 and
// the maximum, as a progress bar's int range wants them.
#pragma once

#include <cstdint>
#include <map>

class FetchProgress {
public:
    void setMaximum(std::int64_t accountID, std::int64_t bytes);
    void setReceived(std::int64_t accountID, std::int64_t bytes);
    void accountFinished(std::int64_t accountID);
    void clear();

    // The sums in KiB; value never above maximum, neither below 0.
    [[nodiscard]] int maximumKiB() const;
    [[nodiscard]] int valueKiB() const;
    [[nodiscard]] std::int64_t maximumBytes() const;
    [[nodiscard]] std::int64_t receivedBytes() const;

private:
    // An account's own figures, as the agent reports them, and those it carries for accounts
    // that ended before it.
    struct Account {
        std::int64_t maximum = 0;
        std::int64_t received = 0;
        std::int64_t carriedMaximum = 0;
        std::int64_t carriedReceived = 0;
    };
    std::map<std::int64_t, Account> myAccounts;
    std::int64_t myFinishedMaximum = 0; // of accounts that ended with no other left
    std::int64_t myFinishedReceived = 0;
};
