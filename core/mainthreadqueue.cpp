#include "core/mainthreadqueue.h"

#include "core/exceptions.h"
#include "core/log.h"
#include "core/timercontrol.h"

OVQueueMainThread::OVQueueMainThread(int periodMilliseconds) {
    myTimer.setInterval(periodMilliseconds);
    QObject::connect(&myTimer, &QTimer::timeout, &myTimer, [this] { tick(); });
}

OVQueueMainThread::~OVQueueMainThread() = default;

void OVQueueMainThread::Add(QueuableItemPtr item) {
    if (!item)
        throw OVNilObjectError("OVQueueMainThread.Add: the item is nil");
    std::lock_guard guard(lock);
    q.push_back(std::move(item));
    myTotal += 1;
    if (!myTimerOn) {
        myTimerOn = true;
        OVTimerControl::start(myTimer);
    }
}

std::size_t OVQueueMainThread::Stop() {
    return clearQueue();
}

std::size_t OVQueueMainThread::Destroy() {
    return clearQueue();
}

std::size_t OVQueueMainThread::clearQueue() {
    std::lock_guard guard(lock);
    const std::size_t dropped = q.size();
    q.clear();
    myTotal = 0;
    return dropped;
}

std::size_t OVQueueMainThread::count() const {
    std::lock_guard guard(lock);
    return q.size();
}

void OVQueueMainThread::tick() {
    QueuableItemPtr item;
    {
        std::lock_guard guard(lock);
        if (q.empty()) {
            myTimerOn = false;
            myTimer.stop();
            return;
        }
        item = std::move(q.front());
        q.pop_front();
    }
    try {
        item->processInQueue();
        Process(item);
    } catch (const OVThreadEnding&) {
        // Only worker threads end; on the main thread the item has merely given up.
    } catch (...) {
        reportError(item, std::current_exception());
    }
    std::lock_guard guard(lock);
    myCompleted += 1;
}

// Nothing may escape into the event loop: an error of the hook itself is logged too.
void OVQueueMainThread::reportError(const QueuableItemPtr& item, const std::exception_ptr& error) {
    try {
        OVLog::process(error, "OVQueueMainThread.Process", false);
        QueueError(item, error);
    } catch (...) {
        OVLog::HandleUnhandledException(std::current_exception());
    }
}
