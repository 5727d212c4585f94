// Core layer: the timer-driven queue. Items wait in a list; a runner (QueueSingleThread,
// QueueSynchronous) processes the front item whenever the queue advances, and every change of
// the list can be watched through events.
//
// Threads: the queue belongs to the thread that made it (its home thread, which runs an event
// loop; in practice the main thread); its timers fire there and it is destroyed there. Add,
// Remove and Stop may be called from any thread. One lock guards the list and the counters; it
// is never held while a hook or a listener runs. The hooks and events that report a change of
// the list go through an outbox: each change files its notices under the lock, and one thread
// at a time delivers them in order, so a listener never hears "QueueEmpty" before the
// "QueueNotEmpty" that preceded it even when two threads change the list at once.
#pragma once

#include "core/events.h"
#include "core/queueitem.h"

#include <QTimer>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class OVQueue;

// Calls its queue's Advance(false) on the next turn of the home thread's event loop. Arming
// it again before it fired changes nothing.
class QueuePopperTimer {
public:
    static constexpr int kPeriodMilliseconds = 1;

    explicit QueuePopperTimer(OVQueue& queue);
    void arm();
    void cancel();

private:
    OVQueue& myQueue;
    QTimer myTimer;
    std::atomic<bool> myArmed{false};
};

// While enabled, asks its queue for a periodic status update every 750 milliseconds.
class QueueStatusUpdater {
public:
    static constexpr int kPeriodMilliseconds = 750;

    explicit QueueStatusUpdater(OVQueue& queue);
    void setEnabled(bool enabled);
    [[nodiscard]] bool enabled() const noexcept { return myEnabled; }

private:
    QTimer myTimer;
    std::atomic<bool> myEnabled{false};
};

// What a queue's owner hears of the changes of its list, in the order they happened, on the
// thread that delivers them (any thread that changes the list, a runner's worker among them).
// The queue owns its hooks and keeps them until its runner has stopped, so an owner keeps the
// state its hooks need in the hooks object, never beside it.
class OVQueueHooks {
public:
    virtual ~OVQueueHooks() = default;
    virtual void NotEmpty(OVQueue& /*queue*/) {}
    virtual void Full(OVQueue& /*queue*/) {}
    virtual void Removed(OVQueue& /*queue*/, const QueuableItemPtr& /*item*/) {}
    virtual void NotFull(OVQueue& /*queue*/) {}
    virtual void Empty(OVQueue& /*queue*/) {}
};

class OVQueue : public OVBroadcasterInterface {
public:
    // Without hooks nobody hears of the list beyond the queue's events.
    explicit OVQueue(std::string name = {}, std::unique_ptr<OVQueueHooks> hooks = {});
    ~OVQueue() override;
    OVQueue(const OVQueue&) = delete;
    OVQueue& operator=(const OVQueue&) = delete;

    // Appends the item; raises a level-5 OVException when the queue is at its capacity.
    void Add(QueuableItemPtr item);
    // Processes the front item now (onAdvance), or on the next loop turn when deferred; a
    // requested stop clears the queue instead.
    void Advance(bool deferred);
    void Clear();
    void Remove(std::size_t index);
    // Detaches the listeners, stops the timers and the runner's work, and empties the queue.
    void Destroy();
    // Broadcasts the event when its name is among the events to broadcast, to one listener or
    // (listener null) to all; a non-null parameter goes in as "QueueParameter".
    void broadcast(std::string_view eventName, OVListenerInterface* listener,
                   const OVVariant& parameter = {});
    void SendStatusUpdate(bool notPeriodic);
    // Asks the runner to stop; the queue is cleared on the next loop turn.
    void Stop();
    [[nodiscard]] bool Stopped() const;

    [[nodiscard]] std::size_t QueueCount() const;
    [[nodiscard]] bool CanAdd() const;
    [[nodiscard]] QueuableItemPtr Item(std::size_t index) const; // null when out of range
    [[nodiscard]] std::int64_t totalCompleted() const;
    [[nodiscard]] std::int64_t total() const;
    [[nodiscard]] std::string name() const { return getBroadcasterName(); }

    void listenerAdded(OVListenerInterface* listener) override;
    [[nodiscard]] std::string getBroadcasterName() const override;

protected:
    // Hooks, read once on first use (not from the constructor, where they cannot answer yet).
    [[nodiscard]] virtual int getQueueMaximum() const { return 0; }
    // Empty: "QueueEmpty", "QueueNotEmpty", "QueueFull" and "QueueNotFull".
    [[nodiscard]] virtual std::vector<std::string> getEventsToBroadcast() const { return {}; }
    [[nodiscard]] virtual std::string onGetBroadcasterName() const { return {}; }

    // Hooks of the runners, called on the thread that adds, advances or stops.
    virtual void onAdvance() {}
    virtual void onClear() {}
    virtual void Added(const QueuableItemPtr& /*item*/) {}
    virtual void stopped() {}

    // The hooks given to the constructor, for a subclass that keeps its state there.
    [[nodiscard]] OVQueueHooks& hooks() const noexcept { return *myHooks; }

    // Removes the item if it is still at the front (a stop may have cleared it meanwhile).
    bool removeFront(const QueuableItemPtr& item);

private:
    enum class Change { ItemAdded, NotEmpty, Full, ItemRemoved, NotFull, Empty };
    struct Notice {
        Change change;
        QueuableItemPtr item;
        std::string description;
    };

    [[nodiscard]] std::size_t capacity() const;
    [[nodiscard]] bool wantsEvent(std::string_view eventName) const;
    void resolveHooks() const;
    void removeLocked(std::unique_lock<std::mutex>& lock, std::size_t index);
    void ranEmptyLocked();
    void deliverNotices();
    void deliver(const Notice& notice);
    void raiseHook(const Notice& notice);

    std::string myName;
    const std::unique_ptr<OVQueueHooks> myHooks;
    mutable std::mutex myLock; // guards everything below it
    std::deque<QueuableItemPtr> myQueue;
    std::int64_t myTotalCompleted = 0;
    std::int64_t myTotal = 0;
    bool mystopped = false;
    std::deque<Notice> myOutbox;
    bool myDelivering = false;

    mutable std::once_flag myHooksResolved;
    mutable std::size_t myMaximumInQueue = 0;
    mutable std::vector<std::string> MyEventsToBroadcast;
    mutable bool mySendPeriodicUpdates = false;

    QueuePopperTimer myPopper;
    QueueStatusUpdater myStatusUpdateTimer;
};
