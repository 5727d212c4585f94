/*
 * Runs queued items in two ways. ThreadQueue works through a QueueSingleThread's front items on
 * its own thread and removes each only when no stop was requested. QueueSynchronous runs the front
 * item inside onAdvance on the calling thread and throttles periodic status updates. In both, an
 * error from an item other than OVThreadEnding is logged, not raised again.
 */
#include "core/queuerunners.h"

#include "core/exceptions.h"
#include "core/log.h"
#include "core/scopeexit.h"

// ---------------------------------------------------------------------------------------------
// ThreadQueue

ThreadQueue::ThreadQueue(QueueSingleThread& queue)
    : myQueue(queue), myThread([this] { RunMe(); }) {}

ThreadQueue::~ThreadQueue() {
    finish();
}

void ThreadQueue::Run() {
    myThread.start();
}

void ThreadQueue::stop() {
    myThread.requestStop();
    // The running item is copied under myItemLock and stopped after the lock is released, so its
    // stop() runs outside that lock.
    QueuableItemPtr item;
    {
        std::lock_guard guard(myItemLock);
        item = currentItem;
    }
    if (item)
        item->stop();
}

void ThreadQueue::finish() {
    stop();
    myThread.shutdown();
}

void ThreadQueue::RunMe() {
    while (QueuableItemPtr item = myQueue.Item(0)) {
        // A stopped queue is cleared on the next loop turn; nothing more of it runs until then.
        if (OVThread::stopRequested() || myQueue.Stopped())
            return;
        {
            // Recorded so that stop() from another thread can reach the running item; the scope
            // guard forgets it even when processing throws.
            setCurrentItem(item);
            OVScopeExit forget([this] { setCurrentItem(nullptr); });
            try {
                item->processInQueue();
            } catch (const OVThreadEnding&) {
                // OVThreadEnding leaves the loop to end the thread; any other error is logged and
                // the item is still removed as done.
                throw;
            } catch (...) {
                OVLog::process(std::current_exception(), "ThreadQueue.RunMe", false);
            }
        }
        // After a stop the list is cleared by the queue itself.
        if (OVThread::stopRequested())
            return;
        myQueue.removeFront(item);
        OVThread::giveWay();
    }
}

void ThreadQueue::setCurrentItem(QueuableItemPtr item) {
    std::lock_guard guard(myItemLock);
    currentItem = std::move(item);
}

// ---------------------------------------------------------------------------------------------
// QueueSingleThread

QueueSingleThread::QueueSingleThread(std::string name, std::unique_ptr<OVQueueHooks> hooks)
    : OVQueue(std::move(name), std::move(hooks)), myThread(*this) {}

// ---------------------------------------------------------------------------------------------
// QueueSynchronous

void QueueSynchronous::setStatusUpdatePeriod(int seconds) {
    std::lock_guard guard(myStatusLock);
    myStatusUpdatePeriod = seconds;
}

void QueueSynchronous::onAdvance() {
    QueuableItemPtr item = Item(0);
    if (!item)
        return;
    try {
        item->processInQueue();
    } catch (const OVThreadEnding&) {
        // Only worker threads end; on the main thread the item has merely given up.
    } catch (...) {
        OVLog::process(std::current_exception(), "QueueSynchronous.onAdvance", false);
    }
    removeFront(item);
    if (QueueCount() == 0)
        return;
    {
        std::lock_guard guard(myStatusLock);
        const auto now = std::chrono::steady_clock::now();
        // A period of 0 or less turns these updates off. Example: period 2, last update at 0 s; an
        // item ending at 1.5 s sends none, one ending at 2.3 s sends and records 2.3 s.
        if (myStatusUpdatePeriod <= 0 ||
            now - myLastStatusUpdate <= std::chrono::seconds(myStatusUpdatePeriod))
            return;
        myLastStatusUpdate = now;
    }
    SendStatusUpdate(false);
}
