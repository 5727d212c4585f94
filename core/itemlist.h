// Core layer: the waiting items of a queue that any thread may add to (OVQueueThread,
// OVQueueMainThread), with the counters of the current run and the hooks that report each
// processed item (OVItemHooks). `lock` guards the list and the counters, and whatever else the
// queue must change together with them.
#pragma once

#include "core/queueitem.h"

#include <deque>
#include <exception>
#include <mutex>
#include <string_view>

// What a queue's owner hears of each item it ran.
class OVItemHooks {
public:
    virtual ~OVItemHooks() = default;
    // The item failed; the error is already logged.
    virtual void QueueError(const QueuableItemPtr& /*item*/, const std::exception_ptr& /*error*/) {}
    // The item was processed.
    virtual void Process(const QueuableItemPtr& /*item*/) {}
};

class OVItemList {
public:
    virtual ~OVItemList() = default;

    // Empties the list; returns how many items were dropped.
    std::size_t clearQueue();
    [[nodiscard]] std::size_t count() const;

protected:
    // Runs the item and tells the hooks; an error is logged at the location and passed to
    // QueueError, and the caller goes on. A thread-ending signal passes through untouched.
    static void processItem(const QueuableItemPtr& item, std::string_view location,
                            OVItemHooks& hooks);

    mutable std::mutex lock;
    std::deque<QueuableItemPtr> q;
    double myTotal = 0;
    double myCompleted = 0;
};
