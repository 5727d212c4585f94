/*
 * Gives the shared list its locked count and clearing, and runs single items so that a failing
 * item is logged and reported to the hooks without stopping the queue.
 */
#include "core/itemlist.h"

#include "core/exceptions.h"
#include "core/log.h"

std::size_t OVItemList::clearQueue() {
    std::lock_guard guard(lock);
    const std::size_t dropped = q.size();
    q.clear();
    myTotal = 0;
    return dropped;
}

std::size_t OVItemList::count() const {
    std::lock_guard guard(lock);
    return q.size();
}

void OVItemList::processItem(const QueuableItemPtr& item, std::string_view location,
                             OVItemHooks& hooks) {
    try {
        item->processInQueue();
        // Process runs only when the item did not raise; an error raised by Process itself also
        // ends in QueueError.
        hooks.Process(item);
    } catch (const OVThreadEnding&) {
        // Rethrown as it is, before the catch-all below could log it as an error.
        throw;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        OVLog::process(error, location, false);
        hooks.QueueError(item, error);
    }
}
