// Core layer: the waiting items of a queue that any thread may add to (OVQueueThread,
// OVQueueMainThread), with the counters of the current run and the hooks that report each
// processed item. `lock` guards the list and the counters, and whatever else the queue must
// change together with them.
#pragma once

#include "core/queueitem.h"

#include <deque>
#include <exception>
#include <mutex>
#include <string_view>

class OVItemList {
public:
    virtual ~OVItemList() = default;

    // Empties the list; returns how many items were dropped.
    std::size_t clearQueue();
    [[nodiscard]] std::size_t count() const;

protected:
    // Hooks: an item failed (the error is already logged); an item was processed.
    virtual void QueueError(const QueuableItemPtr& /*item*/, const std::exception_ptr& /*error*/) {}
    virtual void Process(const QueuableItemPtr& /*item*/) {}

    // Runs the item and raises Process; an error is logged at the location and passed to
    // QueueError, and the caller goes on. A thread-ending signal passes through untouched.
    void processItem(const QueuableItemPtr& item, std::string_view location);

    mutable std::mutex lock;
    std::deque<QueuableItemPtr> q;
    double myTotal = 0;
    double myCompleted = 0;
};
