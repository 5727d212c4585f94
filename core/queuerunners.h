// Core layer: the two runners of the timer-driven queue. QueueSingleThread processes the items
// on one worker thread of its own; QueueSynchronous processes them on the home (main) thread,
// one per turn of the event loop.
#pragma once

#include "core/queue.h"
#include "core/thread.h"

#include <chrono>
#include <mutex>

class QueueSingleThread;

// The worker of a QueueSingleThread: one real thread, whose passes run the queue's items from
// the front until the queue is empty or a stop was requested. Its events (the removals, and
// "QueueEmpty" at the end) are broadcast on this thread.
class ThreadQueue {
public:
    explicit ThreadQueue(QueueSingleThread& queue);
    ~ThreadQueue();
    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;

    // Starts a pass unless one runs; one that is ending is followed by another, so an item
    // added at that moment is not left behind.
    void Run();
    // Ends the pass at its next check and asks the current item to abandon its work.
    void stop();
    void finish(); // stops and joins the thread
    [[nodiscard]] bool isRunning() const { return myThread.isBusy(); }
    bool waitUntilIdle(std::chrono::milliseconds timeout) {
        return myThread.waitUntilIdle(timeout);
    }

private:
    void RunMe();
    void setCurrentItem(QueuableItemPtr item);

    QueueSingleThread& myQueue;
    std::mutex myItemLock;
    QueuableItemPtr currentItem;
    OVThread myThread; // last: its thread runs RunMe on the members above
};

// The worker reaches only this queue and its hooks (never a subclass), and the worker is
// joined before they go, so the queue may be destroyed at any moment.
class QueueSingleThread : public OVQueue {
public:
    explicit QueueSingleThread(std::string name = {}, std::unique_ptr<OVQueueHooks> hooks = {});

    [[nodiscard]] bool isRunning() const { return myThread.isRunning(); }
    // Waits until the worker has nothing left to do; false when the time-out came first.
    bool waitUntilIdle(std::chrono::milliseconds timeout) {
        return myThread.waitUntilIdle(timeout);
    }

protected:
    // A subclass that overrides Added calls this one too: it is what sets the queue moving.
    void Added(const QueuableItemPtr& /*item*/) override { Advance(true); }
    void onAdvance() override { myThread.Run(); }
    void stopped() override { myThread.stop(); }

private:
    friend class ThreadQueue;
    ThreadQueue myThread; // last: joined before the rest of the queue goes
};

class QueueSynchronous : public OVQueue {
public:
    explicit QueueSynchronous(std::string name = {}) : OVQueue(std::move(name)) {}

    // Seconds between periodic status updates while items wait; 0 = none.
    void setStatusUpdatePeriod(int seconds);

protected:
    [[nodiscard]] int getQueueMaximum() const final { return 0; }
    // A subclass that overrides Added calls this one too: it is what sets the queue moving.
    void Added(const QueuableItemPtr& /*item*/) override { Advance(true); }
    void onAdvance() override;

private:
    std::mutex myStatusLock;
    int myStatusUpdatePeriod = 0;
    std::chrono::steady_clock::time_point myLastStatusUpdate = std::chrono::steady_clock::now();
};
