// Filter layer: the agent's one filtering queue and the process-wide filtering objects. Every
// filtering, correcting and re-filtering item (and the other bookkeeping items that must not
// run beside them) runs on this queue, one at a time, in the order added.
#pragma once

#include "core/queuethread.h"
#include "filter/addressbook.h"
#include "filter/decision.h"
#include "filter/filtermanager.h"

#include <memory>

// Re-adds a failed item at the end of the queue, so that any item runs at most three times.
// The counts are kept by the queue's handler, which is what the worker reaches.
class FilteringQueue : public KXQueue {
public:
    static constexpr int kMaximumRetries = 2;

    FilteringQueue();

    [[nodiscard]] int Retries(const QueuableItemPtr& item) const;
    void setRetries(const QueuableItemPtr& item, int retries);

private:
    class RetryCounts;
    [[nodiscard]] RetryCounts& counts() const;
};

namespace FilteringObjects {

// The handlers' manager, made on first use (the agent's list).
[[nodiscard]] FilterManager& filterer();
// Makes the manager now; the user's own addresses come from the given source. Without a
// Bayesian database (its file did not open, and the program has logged why) the list ends after
// the sender lists and the rules, as it does when the classifier fails to load.
void loadFilters(VCardAddressBook::OwnAddresses ownAddresses = {});
// Replaces the manager (tests and programs that run their own list); null forgets it.
void setFilterer(std::unique_ptr<FilterManager> manager);
[[nodiscard]] FilteringQueue& queue();
[[nodiscard]] const MessageDecider& decider();
// Replaces the remote DNS filter by one made from the current settings, after a change of its
// zone, server or port. The change is a queue item, so the list changes on the filtering thread
// only, between two messages.
void reloadRemoteFilters();
// The remote filter's look-ups (for the desktop's test of a domain), or null when the agent's
// list has no remote filter. Any thread.
[[nodiscard]] std::shared_ptr<SpamvertisedLookup> remoteLookup();
// Queues every message that was collected but not yet filtered.
void FilterWaitingMessages();
// Stops the queue and waits for its item, then forgets the manager. For the end of the program.
void shutdown();

} // namespace FilteringObjects
