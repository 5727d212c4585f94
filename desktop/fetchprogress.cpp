/*
 * Tracks fetch bytes per account ID in a map and sums them on demand. setMaximum and setReceived
 * create an account on first use and clamp negatives to 0; accountFinished moves the ended
 * account's totals onto a remaining account, or into the finished sums once none is left, so the
 * totals never drop. clear resets everything.
 */
#include "desktop/fetchprogress.h"

#include <algorithm>
#include <climits>

namespace {

int kiB(std::int64_t bytes) {
    // Integer division rounds down, so 5000 bytes give 4 KiB; anything past INT_MAX KiB is clamped
    // to INT_MAX.
    return static_cast<int>(std::clamp<std::int64_t>(bytes / 1024, 0, INT_MAX));
}

} // namespace

void FetchProgress::setMaximum(std::int64_t accountID, std::int64_t bytes) {
    myAccounts[accountID].maximum = std::max<std::int64_t>(bytes, 0);
}

void FetchProgress::setReceived(std::int64_t accountID, std::int64_t bytes) {
    myAccounts[accountID].received = std::max<std::int64_t>(bytes, 0);
}

void FetchProgress::accountFinished(std::int64_t accountID) {
    const auto found = myAccounts.find(accountID);
    if (found == myAccounts.end())
        return;
    const Account ended = found->second;
    myAccounts.erase(found);
    const std::int64_t maximum = ended.maximum + ended.carriedMaximum;
    const std::int64_t received = ended.received + ended.carriedReceived;
    // Say account 1 ends with 300 expected and 200 received while account 2 goes on: account 2
    // then carries 300 and 200; when account 2 ends last, its own figures plus those go into the
    // finished sums.
    if (myAccounts.empty()) {
        myFinishedMaximum += maximum;
        myFinishedReceived += received;
        return;
    }
    // The first account that goes on carries the ended one's sums.
    Account& next = myAccounts.begin()->second;
    next.carriedMaximum += maximum;
    next.carriedReceived += received;
}

void FetchProgress::clear() {
    myAccounts.clear();
    myFinishedMaximum = myFinishedReceived = 0;
}

std::int64_t FetchProgress::maximumBytes() const {
    std::int64_t sum = myFinishedMaximum;
    for (const auto& [id, account] : myAccounts)
        sum += account.maximum + account.carriedMaximum;
    return sum;
}

std::int64_t FetchProgress::receivedBytes() const {
    std::int64_t sum = myFinishedReceived;
    for (const auto& [id, account] : myAccounts)
        sum += account.received + account.carriedReceived;
    return sum;
}

int FetchProgress::maximumKiB() const {
    return kiB(maximumBytes());
}

int FetchProgress::valueKiB() const {
    // The min keeps the value at the maximum when more arrives than expected, such as 6 KiB
    // received against 5 expected showing 5.
    return std::min(kiB(receivedBytes()), maximumKiB());
}
