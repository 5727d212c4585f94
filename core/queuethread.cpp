#include "core/queuethread.h"

#include "core/exceptions.h"
#include "core/log.h"
#include "core/scopeexit.h"

// The queue's work on its thread: runs the items and passes the hooks of the run on to the
// owner's handler.
class OVQueueThread::Runner final : public OVThreadHandler {
public:
    Runner(OVQueueThread& queue, std::unique_ptr<OVQueueHandler> hooks)
        : myQueue(queue), myHooks(hooks ? std::move(hooks) : std::make_unique<OVQueueHandler>()) {}

    [[nodiscard]] OVQueueHandler& hooks() const noexcept { return *myHooks; }

    void Action(OVBroadcastingThread& /*thread*/) override { myQueue.runItems(); }
    void Cancelled() override { myHooks->Cancelled(); }
    void Started() override { myHooks->Started(); }
    void Completed() override { myHooks->Completed(); }
    void StatusChanged(const std::string& status) override { myHooks->StatusChanged(status); }
    void Progress(double value, double maximum) override { myHooks->Progress(value, maximum); }
    void TimeToCleanUp() override { myHooks->TimeToCleanUp(); }
    void Paused() override { myHooks->Paused(); }
    void Resumed() override { myHooks->Resumed(); }
    void Error(const std::exception_ptr& error) override { myHooks->Error(error); }

private:
    OVQueueThread& myQueue;
    const std::unique_ptr<OVQueueHandler> myHooks;
};

OVQueueThread::OVQueueThread(std::string name, std::unique_ptr<OVQueueHandler> handler)
    : OVBroadcastingThread(std::move(name), std::make_unique<Runner>(*this, std::move(handler))) {}

OVQueueThread::~OVQueueThread() {
    Destroy();
    // The worker runs on the list and the flags of this class: it ends before they go.
    finish();
}

OVQueueHandler& OVQueueThread::handler() const {
    return static_cast<Runner&>(threadHandler()).hooks();
}

void OVQueueThread::Add(QueuableItemPtr item) {
    if (!item)
        throw OVNilObjectError("OVQueueThread.Add: the item is nil");
    bool startRun = false;
    {
        std::lock_guard guard(lock);
        q.push_back(std::move(item));
        myTotal += 1;
        startRun = !myLoopActive || runEnding();
        myLoopActive = true;
    }
    if (startRun)
        requestRun();
}

// The run is told to end before the list is emptied (see the invariant in the header).
// Emptying first left a gap in which an item could count on a run that was about to end, and
// then wait for ever.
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

void OVQueueThread::runItems() {
    beginLoop();
    OVScopeExit interrupted([this] { endInterruptedLoop(); });
    try {
        for (;;) {
            OVThread::giveWay();
            QueuableItemPtr item = takeNext();
            if (!item)
                return;
            processItem(item, name() + ".Action.Process", handler());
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
