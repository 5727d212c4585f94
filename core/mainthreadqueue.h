// Core layer: the queue through which any thread hands work to the main thread. Items are
// added from any thread and run on the thread that made the queue (the main thread, which
// runs the event loop), one per tick of a timer, so the user interface stays responsive
// between them. A worker whose events must reach the windows wraps each event in an
// OVEventBroadcaster and adds it here.
//
// The timer runs in repeating mode while items wait and is off otherwise; whether it is on
// changes only under `lock`, together with the list. The queue is destroyed on the main thread,
// after the threads that add to it have stopped adding.
#pragma once

#include "core/itemlist.h"

#include <QTimer>

class OVQueueMainThread : public OVItemList, protected OVItemHooks {
public:
    explicit OVQueueMainThread(int periodMilliseconds = 1);
    ~OVQueueMainThread() override;
    OVQueueMainThread(const OVQueueMainThread&) = delete;
    OVQueueMainThread& operator=(const OVQueueMainThread&) = delete;

    void Add(QueuableItemPtr item);
    // Each empties the queue and returns how many items it dropped.
    std::size_t Stop() { return clearQueue(); }
    std::size_t Destroy() { return clearQueue(); }

protected:
    bool ExitLoop = false; // kept for subclasses

private:
    void tick();

    bool myTimerOn = false; // guarded by `lock`
    QTimer myTimer;
};
