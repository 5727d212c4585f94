// Core layer: a queue on a worker thread of its own. Items are added from any thread and run
// one at a time, in order, on the worker; the run reports "Progress" (completed, total) after
// each item and ends when the list is empty. The next Add starts a new run.
//
// Invariant: while myLoopActive is set and myRunEnding is not, a run is going and will either
// take the next item or hand the list back. Both flags change only under `lock`, together with
// the list, so an Add either finds such a run or asks for a new one. myRunEnding covers a stop:
// the run ends at its next check (or, if it had not begun, never runs), so an Add after a stop
// asks for a run of its own, which follows the ending one.
#pragma once

#include "core/broadcastingthread.h"
#include "core/itemlist.h"

#include <atomic>

class OVQueueThread : public OVBroadcastingThread, public OVItemList {
public:
    explicit OVQueueThread(std::string name);
    // Destroys the queue and joins the worker. A subclass that overrides hooks calls finish()
    // in its own destructor, because the worker calls them.
    ~OVQueueThread() override;

    void Add(QueuableItemPtr item);
    // Empties the list and ends the run at its next check; the item in progress is asked to
    // stop. Does not wait (see wait()). Returns how many waiting items were dropped.
    std::size_t Stop();
    // As Stop, after detaching the listeners.
    std::size_t Destroy();

protected:
    void Action() override;
    void runEnded() override;
    std::atomic<bool> ExitLoop{false}; // a subclass sets it to end the run after this item

private:
    [[nodiscard]] QueuableItemPtr takeNext();
    void completeItem();
    void beginLoop();
    void endInterruptedLoop();
    void stopCurrentItem();

    // Guarded by `lock`.
    bool myLoopActive = false;
    bool myRunEnding = false;
    QueuableItemPtr myCurrentItem;
};

// The program's queue thread: every queue of the agent that runs on its own thread is one. It
// broadcasts every event it is asked to and ignores the Progress hook.
class KXQueue : public OVQueueThread {
public:
    using OVQueueThread::OVQueueThread;
    ~KXQueue() override { finish(); }

protected:
    void Progress(double /*value*/, double /*maximum*/) final {}
};
