/*
 * Keeps the process-wide filtering objects (the handlers' manager, the queue and the decider)
 * behind one lock, and makes the manager and the queue on first use. The queue's handler counts
 * failures for each item: its error event re-adds a failed item or drops its count. Remote-filter
 * reloads travel as queue items, so the handler list changes only on the queue's worker. Shutdown
 * takes both objects out under the lock and destroys the queue before the manager.
 */
#include "filter/filteringqueue.h"

#include "core/log.h"
#include "filter/filteringmessage.h"
#include "model/emailtable.h"

#include <mutex>
#include <unordered_map>

namespace {

// The subject of a filtering item's message; empty for other items and unreadable records.
std::string subjectOf(const QueuableItemPtr& item) {
    // Only a filtering item carries a message; any other item, or one whose record is gone, gives
    // an empty subject for the log line.
    const auto* message = dynamic_cast<const FilteringMessage*>(item.get());
    const EmailRecordCorePtr record = message ? message->record() : nullptr;
    return record ? record->Subject() : std::string();
}

struct Objects {
    std::mutex lock; // guards the pointers; the objects themselves guard their own state
    std::unique_ptr<FilterManager> filterer;
    std::unique_ptr<FilteringQueue> queue;
    const MessageDecider decider{};
};

Objects& objects() {
    static Objects shared;
    return shared;
}

// Removes the remote filter and adds it again with the current settings.
class RemoteFilterReload final : public QueuableItem {
public:
    void processInQueue() override {
        // Only the agent's own manager has a remote filter to swap, so a manager installed through
        // setFilterer is left as it is. The filter is removed first because addRemoteFilters skips
        // a list that already holds it.
        if (auto* manager = dynamic_cast<FilterManagerForThisApp*>(&FilteringObjects::filterer())) {
            manager->removeRemoteFilters();
            manager->addRemoteFilters();
        }
    }
    [[nodiscard]] std::string itemDescription() const override { return {}; }
    void stop() override {}
};

} // namespace

class FilteringQueue::RetryCounts final : public OVQueueHandler {
public:
    // The queue that re-adds failed items: the one that owns this handler.
    void attach(OVQueueThread& queue) { myQueue = &queue; }

    [[nodiscard]] int retries(const QueuableItemPtr& item) const {
        std::lock_guard guard(myDictLock);
        const auto found = myDict.find(item.get());
        return found == myDict.end() ? 0 : found->second;
    }
    void setRetries(const QueuableItemPtr& item, int retries) {
        std::lock_guard guard(myDictLock);
        myDict[item.get()] = retries;
    }

    void Process(const QueuableItemPtr& item) override { forget(item); }
    void QueueError(const QueuableItemPtr& item, const std::exception_ptr& /*error*/) override;

private:
    void forget(const QueuableItemPtr& item) {
        // Counts are kept by the item's address, which a later item may reuse once this one
        // is gone.
        std::lock_guard guard(myDictLock);
        myDict.erase(item.get());
    }

    OVQueueThread* myQueue = nullptr;
    mutable std::mutex myDictLock;
    std::unordered_map<const QueuableItem*, int> myDict;
};

void FilteringQueue::RetryCounts::QueueError(const QueuableItemPtr& item,
                                             const std::exception_ptr& /*error*/) {
    try {
        const int count = retries(item);
        // The count goes 0, 1, 2. The first two failures re-add the item. The third failure finds
        // 2, reaches kMaximumRetries and drops the count, so an item runs at most three times.
        if (count >= kMaximumRetries) {
            forget(item);
            return;
        }
        OVLog::AddDebugEntry("Re-adding '" + subjectOf(item) + "' to the filter queue.");
        // The count is raised before the item is queued again, so its next failure reads the new
        // value.
        setRetries(item, count + 1);
        myQueue->Add(item);
    } catch (...) {
        OVLog::process(std::current_exception(), "FilteringQueue.QueueError", false);
    }
}

FilteringQueue::FilteringQueue() : KXQueue("Untitled OVQueue", std::make_unique<RetryCounts>()) {
    // counts() casts handler() to RetryCounts, which holds only because this constructor passes
    // that handler to the queue and attaches it here.
    counts().attach(*this);
}

FilteringQueue::RetryCounts& FilteringQueue::counts() const {
    return static_cast<RetryCounts&>(handler());
}

int FilteringQueue::Retries(const QueuableItemPtr& item) const {
    return counts().retries(item);
}

void FilteringQueue::setRetries(const QueuableItemPtr& item, int retries) {
    counts().setRetries(item, retries);
}

namespace FilteringObjects {

FilterManager& filterer() {
    Objects& shared = objects();
    {
        // The lock is released before loading, because loading reads the databases. Two first
        // callers may each build a manager, and loadFilters stores only the first.
        std::lock_guard guard(shared.lock);
        if (shared.filterer)
            return *shared.filterer;
    }
    loadFilters();
    std::lock_guard guard(shared.lock);
    return *shared.filterer;
}

void loadFilters(VCardAddressBook::OwnAddresses ownAddresses) {
    // Built outside the lock: loading reads the databases and starts the token preloader.
    auto manager = std::make_unique<FilterManagerForThisApp>(std::move(ownAddresses));
    std::lock_guard guard(objects().lock);
    // A manager stored by another thread in the meantime wins. The one built here is destroyed
    // after the guard ends, because the guard is declared after it.
    if (!objects().filterer)
        objects().filterer = std::move(manager);
}

void setFilterer(std::unique_ptr<FilterManager> manager) {
    std::lock_guard guard(objects().lock);
    objects().filterer = std::move(manager);
}

FilteringQueue& queue() {
    Objects& shared = objects();
    std::lock_guard guard(shared.lock);
    if (!shared.queue)
        shared.queue = std::make_unique<FilteringQueue>();
    return *shared.queue;
}

const MessageDecider& decider() {
    return objects().decider;
}

void reloadRemoteFilters() {
    queue().Add(std::make_shared<RemoteFilterReload>());
}

std::shared_ptr<SpamvertisedLookup> remoteLookup() {
    const auto* manager = dynamic_cast<const FilterManagerForThisApp*>(&filterer());
    return manager ? manager->remoteLookup() : nullptr;
}

void FilterWaitingMessages() {
    try {
        const auto table = EmailTable::registered();
        if (!table)
            return;
        for (const std::int64_t id : table->idsOfMessagesToBeFiltered())
            queue().Add(std::make_shared<FilteringMessage>(id));
    } catch (...) {
        OVLog::process(std::current_exception(), "FilteringObjects.FilterWaitingMessages", false);
    }
}

void shutdown() {
    std::unique_ptr<FilteringQueue> queue;
    // The explicit reset destroys the queue first. Left to the end of the scope, the locals would
    // go in reverse order, and the manager would be destroyed before the worker that may use it is
    // joined. Both objects are destroyed outside the lock.
    std::unique_ptr<FilterManager> manager;
    {
        std::lock_guard guard(objects().lock);
        queue = std::move(objects().queue);
        manager = std::move(objects().filterer);
    }
    // The queue's destructor joins its worker, which may still be using the manager.
    queue.reset();
}

} // namespace FilteringObjects
