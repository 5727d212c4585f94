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
    // Nothing may escape into the event loop, not even an error of the QueueError hook.
    try {
        processItem(item, "OVQueueMainThread.Process", *this);
    } catch (const OVThreadEnding&) {
        // Only worker threads end; on the main thread the item has merely given up.
    } catch (...) {
        OVLog::HandleUnhandledException(std::current_exception());
    }
    std::lock_guard guard(lock);
    myCompleted += 1;
}
