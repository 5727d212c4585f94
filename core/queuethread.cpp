#include "core/queuethread.h"

#include "core/exceptions.h"
#include "core/log.h"
#include "core/scopeexit.h"

OVQueueThread::OVQueueThread(std::string name) : OVBroadcastingThread(std::move(name)) {}

OVQueueThread::~OVQueueThread() {
    Destroy();
    finish();
}

void OVQueueThread::Add(QueuableItemPtr item) {
    if (!item)
        throw OVNilObjectError("OVQueueThread.Add: the item is nil");
    bool startRun = false;
    {
        std::lock_guard guard(lock);
        q.push_back(std::move(item));
        myTotal += 1;
        startRun = !myLoopActive || myRunEnding;
        myLoopActive = true;
    }
    if (startRun)
        requestRun();
}

// The run is told to end before the list is emptied. An item added before the run heard of
// the stop is still in the list when it is emptied, so it is counted as dropped; one added
// after finds the run ending and asks for a run of its own. Emptying first left a gap in which
// an item could count on a run that was about to end, and then wait for ever.
std::size_t OVQueueThread::Stop() {
    kill();
    const std::size_t dropped = clearQueue();
    stopCurrentItem();
    return dropped;
}

std::size_t OVQueueThread::Destroy() {
    OVEventGlobals::stopBroadcasting(this, false);
    return Stop();
}

void OVQueueThread::Action() {
    beginLoop();
    OVScopeExit interrupted([this] { endInterruptedLoop(); });
    try {
        for (;;) {
            OVThread::giveWay();
            QueuableItemPtr item = takeNext();
            if (!item)
                return;
            processItem(item, name() + ".Action.Process");
            completeItem();
        }
    } catch (const OVThreadEnding&) {
        throw;
    } catch (...) {
        OVLog::process(std::current_exception(), name() + ".Action.Loop", false);
    }
}

void OVQueueThread::beginLoop() {
    std::lock_guard guard(lock);
    myLoopActive = true;
    // A run that was stopped before it began ends at its first check; an Add meanwhile must
    // not count on it.
    myRunEnding = OVThread::stopRequested();
}

void OVQueueThread::runEnded() {
    std::lock_guard guard(lock);
    myRunEnding = true;
}

// The next item, or null after the last one; ending the loop and emptying the list are one
// step under the lock (see the invariant in the header).
QueuableItemPtr OVQueueThread::takeNext() {
    std::lock_guard guard(lock);
    if (ExitLoop || q.empty()) {
        myLoopActive = false;
        myTotal = 0;
        myCompleted = 0;
        return nullptr;
    }
    myCurrentItem = std::move(q.front());
    q.pop_front();
    return myCurrentItem;
}

void OVQueueThread::completeItem() {
    double completed = 0;
    double total = 0;
    {
        std::lock_guard guard(lock);
        myCurrentItem = nullptr;
        myCompleted += 1;
        completed = myCompleted;
        total = myTotal;
    }
    setProgress(completed, total);
}

// A loop that ended without takeNext() noticing (a stop or an error) hands the list back; what
// still waits is what the next run has to do.
void OVQueueThread::endInterruptedLoop() {
    std::lock_guard guard(lock);
    myCurrentItem = nullptr;
    if (!myLoopActive)
        return;
    myLoopActive = false;
    myTotal = static_cast<double>(q.size());
    myCompleted = 0;
}

void OVQueueThread::stopCurrentItem() {
    QueuableItemPtr item;
    {
        std::lock_guard guard(lock);
        item = myCurrentItem;
    }
    if (item)
        item->stop();
}
