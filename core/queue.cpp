/*
 * Implements the queue's list, notices and timers. Add and each removal change the list under the
 * lock and file notices, which one thread at a time then delivers as hooks and events. A removal
 * that leaves items arms the popper, whose timer calls Advance(false) on a later loop turn.
 * Advance hands the front item to the runner's onAdvance or, after Stop, clears the list. The
 * owner's settings are read once, on first use.
 */
#include "core/queue.h"

#include "core/asciicase.h"
#include "core/exceptions.h"
#include "core/timercontrol.h"

#include <algorithm>

namespace {

constexpr std::string_view kStatusUpdate = "QueueStatusUpdate";
constexpr std::string_view kStatusUpdatePeriodic = "QueueStatusUpdatePeriodic";

} // namespace

// ---------------------------------------------------------------------------------------------
// QueuePopperTimer

QueuePopperTimer::QueuePopperTimer(OVQueue& queue) : myQueue(queue) {
    myTimer.setSingleShot(true);
    myTimer.setInterval(kPeriodMilliseconds);
    QObject::connect(&myTimer, &QTimer::timeout, &myTimer, [this] {
        // A cancel between arming and firing leaves the flag false, so the timeout then does
        // nothing; the timer itself is never stopped.
        if (myArmed.exchange(false))
            myQueue.Advance(false);
    });
}

void QueuePopperTimer::arm() {
    if (!myArmed.exchange(true))
        OVTimerControl::start(myTimer);
}

void QueuePopperTimer::cancel() {
    myArmed = false;
}

// ---------------------------------------------------------------------------------------------
// QueueStatusUpdater

QueueStatusUpdater::QueueStatusUpdater(OVQueue& queue) {
    myTimer.setInterval(kPeriodMilliseconds);
    QObject::connect(&myTimer, &QTimer::timeout, &myTimer, [this, &queue] {
        if (myEnabled)
            queue.SendStatusUpdate(false);
    });
}

void QueueStatusUpdater::setEnabled(bool enabled) {
    // Only a real change starts or stops the timer, so the repeated enabling from every Add costs
    // no more than the exchange.
    if (myEnabled.exchange(enabled) == enabled)
        return;
    if (enabled)
        OVTimerControl::start(myTimer);
    else
        OVTimerControl::stop(myTimer);
}

// ---------------------------------------------------------------------------------------------
// OVQueue

OVQueue::OVQueue(std::string name, std::unique_ptr<OVQueueHooks> hooks)
    : myName(std::move(name)), myHooks(hooks ? std::move(hooks) : std::make_unique<OVQueueHooks>()),
      myPopper(*this), myStatusUpdateTimer(*this) {}

OVQueue::~OVQueue() {
    OVEventGlobals::stopBroadcasting(this, false);
}

void OVQueue::Add(QueuableItemPtr item) {
    if (!item)
        throw OVNilObjectError("OVQueue.Add: the item is nil");
    // The description and the capacity are read before locking, so the item's itemDescription and,
    // on first use, the owner's settings run without the lock held.
    std::string description = item->itemDescription();
    const std::size_t maximum = capacity();
    {
        std::unique_lock lock(myLock);
        // A capacity of 0 means no limit. Example: capacity 3 with 3 waiting throws; with 2
        // waiting the item goes in and Full is filed.
        if (maximum > 0 && myQueue.size() >= maximum) {
            // Released first because name() calls the overridable onGetBroadcasterName.
            lock.unlock();
            OVException full("You tried to add to " + name() + ", but I'm full.");
            full.setLevel(OVException::Developer);
            throw full;
        }
        const bool wasEmpty = myQueue.empty();
        myQueue.push_back(item);
        ++myTotal;
        myOutbox.push_back({Change::ItemAdded, item, std::move(description)});
        if (wasEmpty)
            myOutbox.push_back({Change::NotEmpty, nullptr, {}});
        // Full is filed on the step that reaches the capacity; with capacity 0 the size after a
        // push is at least 1, so it never matches.
        if (myQueue.size() == maximum)
            myOutbox.push_back({Change::Full, nullptr, {}});
        if (mySendPeriodicUpdates)
            myStatusUpdateTimer.setEnabled(true);
    }
    Added(item);
    deliverNotices();
}

void OVQueue::Advance(bool deferred) {
    {
        std::lock_guard guard(myLock);
        // The emptiness check comes before the deferred check, so Advance(true) on an empty queue
        // clears a pending stop at once, without waiting for the timer.
        if (myQueue.empty()) {
            // Nothing is left to clear: a stop must not clear items that come later.
            mystopped = false;
            return;
        }
    }
    if (deferred) {
        myPopper.arm();
        return;
    }
    bool stopping = false;
    {
        std::lock_guard guard(myLock);
        // Taking and resetting the stop flag in one step means only one Advance per Stop does the
        // clearing.
        std::swap(stopping, mystopped);
    }
    if (stopping) {
        {
            std::lock_guard guard(myLock);
            // A stop drops every waiting item at once, and ranEmptyLocked files Empty in the same
            // locked step. Example: Stop with 3 waiting clears all 3 here on the next loop turn.
            myQueue.clear();
            ranEmptyLocked();
        }
        onClear();
        deliverNotices();
        return;
    }
    myPopper.cancel();
    onAdvance();
}

void OVQueue::Clear() {
    {
        std::lock_guard guard(myLock);
        // This path files no notices and leaves the counters as they are; only the stop path
        // through Advance files Empty and resets them.
        myQueue.clear();
    }
    onClear();
}

void OVQueue::Remove(std::size_t index) {
    std::unique_lock lock(myLock);
    if (index >= myQueue.size())
        throw OVKeyNotFoundError("OVQueue.Remove: no item at index " + std::to_string(index));
    removeLocked(lock, index);
}

bool OVQueue::removeFront(const QueuableItemPtr& item) {
    std::unique_lock lock(myLock);
    // Items are compared by pointer: if a stop cleared the list or another item is at the front,
    // nothing is removed and false comes back.
    if (myQueue.empty() || myQueue.front() != item)
        return false;
    removeLocked(lock, 0);
    return true;
}

void OVQueue::removeLocked(std::unique_lock<std::mutex>& lock, std::size_t index) {
    // Read directly without resolveHooks; it is already resolved, since items enter the list only
    // through Add, which calls capacity() first.
    const std::size_t maximum = myMaximumInQueue;
    // NotFull is filed only on leaving the full state. Example: capacity 2 with 2 waiting,
    // removing one files NotFull; with 1 waiting, none is filed.
    const bool wasFull = maximum > 0 && myQueue.size() >= maximum;
    QueuableItemPtr item = myQueue[index];
    myQueue.erase(myQueue.begin() + static_cast<std::ptrdiff_t>(index));
    myOutbox.push_back({Change::ItemRemoved, std::move(item), {}});
    if (wasFull && myQueue.size() < maximum)
        myOutbox.push_back({Change::NotFull, nullptr, {}});
    // Every removal counts as completed, through Remove or removeFront alike; ranEmptyLocked then
    // resets the count if this was the last item.
    ++myTotalCompleted;
    const bool itemsRemain = !myQueue.empty();
    if (!itemsRemain)
        ranEmptyLocked();
    lock.unlock();
    deliverNotices();
    if (itemsRemain)
        Advance(true);
}

// The queue ran empty: the counters start again, the periodic updates end, and "QueueEmpty" is
// filed in the same step as the change that emptied the list, so no later "QueueNotEmpty" can
// overtake it.
void OVQueue::ranEmptyLocked() {
    myTotalCompleted = 0;
    myTotal = 0;
    myStatusUpdateTimer.setEnabled(false);
    myOutbox.push_back({Change::Empty, nullptr, {}});
}

void OVQueue::Destroy() {
    OVEventGlobals::stopBroadcasting(this, false);
    // A pending deferred advance is cancelled before stopped(), so its timeout no longer calls
    // Advance on the queue being destroyed.
    myPopper.cancel();
    {
        std::lock_guard guard(myLock);
        myStatusUpdateTimer.setEnabled(false);
    }
    stopped();
    Clear();
}

void OVQueue::Stop() {
    {
        std::lock_guard guard(myLock);
        mystopped = true;
        myStatusUpdateTimer.setEnabled(false);
    }
    stopped();
    // Deferred: the clearing happens on a later home-thread loop turn, while an empty queue has
    // its flag cleared at once inside Advance.
    Advance(true);
}

bool OVQueue::Stopped() const {
    std::lock_guard guard(myLock);
    return mystopped;
}

std::size_t OVQueue::QueueCount() const {
    std::lock_guard guard(myLock);
    return myQueue.size();
}

bool OVQueue::CanAdd() const {
    const std::size_t maximum = capacity();
    return maximum == 0 || QueueCount() < maximum;
}

QueuableItemPtr OVQueue::Item(std::size_t index) const {
    std::lock_guard guard(myLock);
    return index < myQueue.size() ? myQueue[index] : nullptr;
}

std::int64_t OVQueue::totalCompleted() const {
    std::lock_guard guard(myLock);
    return myTotalCompleted;
}

std::int64_t OVQueue::total() const {
    std::lock_guard guard(myLock);
    return myTotal;
}

void OVQueue::broadcast(std::string_view eventName, OVListenerInterface* listener,
                        const OVVariant& parameter) {
    if (!wantsEvent(eventName))
        return;
    auto event = std::make_shared<OVEvent>(std::string(eventName));
    if (!parameter.isNull())
        event->addNamedParameter("QueueParameter", parameter);
    if (listener)
        OVEventGlobals::broadcastEvent(this, event, listener);
    else
        OVEventGlobals::broadcastEvent(this, event);
}

void OVQueue::SendStatusUpdate(bool notPeriodic) {
    auto event =
        std::make_shared<OVEvent>(std::string(notPeriodic ? kStatusUpdate : kStatusUpdatePeriodic));
    // The two counts are read under separate locks, so they may come from different moments.
    // Example: 2 of 5 done gives totalCompleted 2 and total 5.
    event->addNamedParameter("totalCompleted", totalCompleted());
    event->addNamedParameter("total", total());
    OVEventGlobals::broadcastEvent(this, event);
}

void OVQueue::listenerAdded(OVListenerInterface* listener) {
    const std::size_t maximum = capacity();
    const std::size_t count = QueueCount();
    // A new listener gets the current state at once: just QueueEmpty when empty, otherwise
    // QueueNotEmpty then QueueFull or QueueNotFull. Example: capacity 0 with 2 waiting gives
    // QueueNotEmpty and QueueNotFull.
    if (count == 0) {
        broadcast("QueueEmpty", listener);
        return;
    }
    broadcast("QueueNotEmpty", listener);
    broadcast(maximum > 0 && count >= maximum ? "QueueFull" : "QueueNotFull", listener);
}

std::string OVQueue::getBroadcasterName() const {
    std::string name = onGetBroadcasterName();
    if (name.empty())
        name = myName;
    return name.empty() ? "Untitled OVQueue" : name;
}

std::size_t OVQueue::capacity() const {
    resolveHooks();
    return myMaximumInQueue;
}

bool OVQueue::wantsEvent(std::string_view eventName) const {
    resolveHooks();
    return std::any_of(
        MyEventsToBroadcast.begin(), MyEventsToBroadcast.end(),
        [eventName](const std::string& wanted) { return OVAsciiCase::equal(wanted, eventName); });
}

void OVQueue::resolveHooks() const {
    std::call_once(myHooksResolved, [this] {
        myMaximumInQueue = static_cast<std::size_t>(std::max(0, getQueueMaximum()));
        MyEventsToBroadcast = getEventsToBroadcast();
        if (MyEventsToBroadcast.empty())
            MyEventsToBroadcast = {"QueueEmpty", "QueueNotEmpty", "QueueFull", "QueueNotFull"};
        // Status updates are never filtered out.
        MyEventsToBroadcast.emplace_back(kStatusUpdate);
        // The search stops before the status entry appended above, so only an owner who listed
        // QueueStatusUpdatePeriodic turns periodic updates on. Example: {"QueueEmpty",
        // "QueueStatusUpdatePeriodic"} ends as those two plus QueueStatusUpdate, with updates on.
        mySendPeriodicUpdates =
            std::any_of(MyEventsToBroadcast.begin(), MyEventsToBroadcast.end() - 1,
                        [](const std::string& name) {
                            return OVAsciiCase::equal(name, kStatusUpdatePeriodic);
                        });
        if (!mySendPeriodicUpdates)
            MyEventsToBroadcast.emplace_back(kStatusUpdatePeriodic);
    });
}

// Delivers the filed notices in order. A thread that finds another delivering leaves its
// notices to that one, which takes them before it stops.
void OVQueue::deliverNotices() {
    {
        std::lock_guard guard(myLock);
        // A change made while a delivery is under way, from a hook on this thread or on another
        // thread, finds the flag set and leaves its notices to the running loop.
        if (myDelivering)
            return;
        myDelivering = true;
    }
    for (;;) {
        Notice notice;
        {
            // Emptiness and the end of the delivery are one step, so that a notice filed
            // meanwhile is never left behind.
            std::lock_guard guard(myLock);
            if (myOutbox.empty()) {
                myDelivering = false;
                return;
            }
            notice = std::move(myOutbox.front());
            myOutbox.pop_front();
        }
        try {
            // Delivered without the lock, so a hook or listener may add or remove items; their
            // notices join the outbox and this loop delivers them next.
            deliver(notice);
        } catch (...) {
            // A failing hook leaves the rest of the notices to the next change.
            std::lock_guard guard(myLock);
            myDelivering = false;
            throw;
        }
    }
}

void OVQueue::deliver(const Notice& notice) {
    // In the order of Change.
    static constexpr std::string_view kEventNames[] = {"QueueItemAdded", "QueueNotEmpty",
                                                       "QueueFull",      "QueueItemRemoved",
                                                       "QueueNotFull",   "QueueEmpty"};
    raiseHook(notice);
    // Only ItemAdded carries a parameter, the description read in Add. Example: Change::Full has
    // index 2 and maps to QueueFull.
    const bool described = notice.change == Change::ItemAdded;
    broadcast(kEventNames[static_cast<int>(notice.change)], nullptr,
              described ? OVVariant(notice.description) : OVVariant());
}

void OVQueue::raiseHook(const Notice& notice) {
    switch (notice.change) {
    case Change::ItemAdded:
        return; // Added was raised by Add itself
    case Change::NotEmpty:
        return myHooks->NotEmpty(*this);
    case Change::Full:
        return myHooks->Full(*this);
    case Change::ItemRemoved:
        return myHooks->Removed(*this, notice.item);
    case Change::NotFull:
        return myHooks->NotFull(*this);
    case Change::Empty:
        return myHooks->Empty(*this);
    }
}
