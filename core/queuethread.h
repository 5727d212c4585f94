// Core layer: a queue on a worker thread of its own. Items are added from any thread and run
// one at a time, in order, on the worker; the run reports "Progress" (completed, total) after
// each item and ends when the list is empty. The next Add starts a new run. What the owner
// wants to hear of the run and of each item it gives as a handler (OVQueueHandler), which the
// queue owns and outlives (see core/broadcastingthread.h).
//
// Invariant: while myLoopActive is set and the run was not asked to end, a run is going and
// will either take the next item or hand the list back. myLoopActive changes only under
// `lock`, together with the list, and an Add reads both flags under it, so it either finds such
// a run or asks for a new one. A stop asks the run to end before it empties the list: an item
// added before the run heard of it is dropped with the rest, one added after asks for a run of
// its own, which follows the ending one.
#pragma once

#include "core/broadcastingthread.h"
#include "core/itemlist.h"

#include <atomic>

// The hooks of a queue thread: those of its run, and what became of each item.
class OVQueueHandler : public OVThreadHandler, public OVItemHooks {};

class OVQueueThread : public OVBroadcastingThread, public OVItemList {
public:
    // Without a handler nobody hears of the items beyond the queue's events.
    explicit OVQueueThread(std::string name, std::unique_ptr<OVQueueHandler> handler = {});
    // Destroys the queue and joins the worker.
    ~OVQueueThread() override;

    void Add(QueuableItemPtr item);
    // Empties the list and ends the run at its next check; the item in progress is asked to
    // stop. Does not wait (see wait()). Returns how many waiting items were dropped.
    std::size_t Stop();
    // As Stop, after detaching the listeners.
    std::size_t Destroy();

protected:
    // The handler given to the constructor, for a subclass that keeps its state there.
    [[nodiscard]] OVQueueHandler& handler() const;

    std::atomic<bool> ExitLoop{false}; // set to end the run after the current item

private:
    class Runner;

    void runItems();
    [[nodiscard]] QueuableItemPtr takeNext();
    void completeItem();
    void beginLoop();
    void endInterruptedLoop();
    void stopCurrentItem();

    // Guarded by `lock`.
    bool myLoopActive = false;
    QueuableItemPtr myCurrentItem;
};

// The program's queue thread: every queue of the agent that runs on its own thread is one. It
// broadcasts every event it is asked to.
class KXQueue : public OVQueueThread {
public:
    using OVQueueThread::OVQueueThread;
};
