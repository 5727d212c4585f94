/*
 * Tests the item list behind the queues and two of its runners. OVQueue is checked for its
 * capacity limit, the error it raises when full, the order of list events it broadcasts, and the
 * state it reports to a newly attached listener. QueueSingleThread drains items on one worker
 * thread, and QueueSynchronous runs them one per event-loop turn on the thread that turns the
 * loop. Each test builds its own queue, attaches an EventRecorder through OVEventGlobals::ListenTo
 * and compares what it heard. Tests that wait on other threads poll with spinUntil, so the event
 * loop keeps turning while they wait.
 */
#include "core/exceptions.h"
#include "core/log.h"
#include "core/queue.h"
#include "core/queuerunners.h"
#include "tests/core/queuefixtures.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace KestrixTest;
using namespace std::chrono_literals;

// The list events a CappedQueue announces unless a test passes its own list; a narrower or empty
// list changes what the recorder hears.
const std::vector<std::string> kEveryListEvent = {"QueueItemAdded", "QueueNotEmpty",
                                                  "QueueFull",      "QueueItemRemoved",
                                                  "QueueNotFull",   "QueueEmpty"};

// A queue without a runner: nothing leaves it unless the test removes it.
class CappedQueue : public OVQueue {
public:
    // events replaces the broadcast list as a whole; passing an empty vector gives the event
    // sequence checked in DefaultEventsLeaveOutAddsAndRemoves.
    explicit CappedQueue(int maximum, std::vector<std::string> events = kEveryListEvent)
        : OVQueue("Capped"), myMaximum(maximum), myEvents(std::move(events)) {}

protected:
    // OVQueue reads this to decide when it is full: with 2, the second Add brings QueueFull and a
    // third Add throws. The tests that pass 0 still get an item accepted.
    [[nodiscard]] int getQueueMaximum() const override { return myMaximum; }
    [[nodiscard]] std::vector<std::string> getEventsToBroadcast() const override {
        return myEvents;
    }

private:
    int myMaximum;
    std::vector<std::string> myEvents;
};

// The item does nothing when processed; its description is what the queue puts in the
// QueueParameter of its events, as the capacity test checks with "first".
std::shared_ptr<FunctionItem> idleItem(std::string description = {}) {
    return makeItem([](FunctionItem&) {}, std::move(description));
}

TEST(OVQueue, CapacityTwoIsFullAtTheSecondItemAndRefusesTheThird) {
    CappedQueue queue(2);
    EventRecorder events;
    OVEventGlobals::ListenTo(&events, &queue);
    // Drops the greeting ListenTo triggered on attaching, so only events caused by the adds and
    // removes below are compared.
    events.clear();

    queue.Add(idleItem("first"));
    queue.Add(idleItem("second"));
    EXPECT_FALSE(queue.CanAdd());
    // The refused Add must throw an OVException at Developer level naming the queue.
    try {
        queue.Add(idleItem("third"));
        FAIL() << "a third item was accepted";
    } catch (const OVException& error) {
        EXPECT_EQ(error.level(), OVException::Developer);
        EXPECT_EQ(error.message(), "You tried to add to Capped, but I'm full.");
    }
    // Both counts stay at 2, so the refused item was never counted.
    EXPECT_EQ(queue.QueueCount(), 2u);
    EXPECT_EQ(queue.total(), 2);

    // Index 0 each time, so the list empties front to back: 2 to 1 sends QueueItemRemoved then
    // QueueNotFull, 1 to 0 sends QueueItemRemoved then QueueEmpty.
    queue.Remove(0);
    queue.Remove(0);
    // State events appear once per change, not once per item: QueueNotEmpty only on the 0-to-1
    // step, QueueFull only on reaching the maximum of 2.
    EXPECT_EQ(events.names(),
              (std::vector<std::string>{"QueueItemAdded", "QueueNotEmpty", "QueueItemAdded",
                                        "QueueFull", "QueueItemRemoved", "QueueNotFull",
                                        "QueueItemRemoved", "QueueEmpty"}));
    EXPECT_EQ(events.named("QueueItemAdded")[0]->getNamedParameter("QueueParameter").toString(),
              "first");
    // Removing items without processing them brings total back to 0 and does not count them as
    // completed.
    EXPECT_EQ(queue.total(), 0);
    EXPECT_EQ(queue.totalCompleted(), 0);
    // Removing from an empty list throws instead of doing nothing.
    EXPECT_THROW(queue.Remove(0), OVKeyNotFoundError);
}

TEST(OVQueue, DefaultEventsLeaveOutAddsAndRemoves) {
    // No events are cleared here, so the first QueueEmpty is the greeting from ListenTo; the add
    // and remove then show only the state changes, without QueueItemAdded or QueueItemRemoved.
    CappedQueue queue(0, {});
    EventRecorder events;
    OVEventGlobals::ListenTo(&events, &queue);
    queue.Add(idleItem());
    queue.Remove(0);
    EXPECT_EQ(events.names(),
              (std::vector<std::string>{"QueueEmpty", "QueueNotEmpty", "QueueEmpty"}));
    EXPECT_EQ(queue.getBroadcasterName(), "Capped");
    // A default-constructed OVQueue takes the name "Untitled OVQueue".
    EXPECT_EQ(OVQueue().getBroadcasterName(), "Untitled OVQueue");
}

TEST(OVQueue, NewListenerLearnsTheState) {
    struct Case {
        int items;
        std::vector<std::string> expected;
    };
    // A fresh queue of capacity 2 per case: empty greets with QueueEmpty alone, one item with
    // QueueNotEmpty and QueueNotFull, two items with QueueNotEmpty and QueueFull.
    const Case cases[] = {{0, {"QueueEmpty"}},
                          {1, {"QueueNotEmpty", "QueueNotFull"}},
                          {2, {"QueueNotEmpty", "QueueFull"}}};
    for (const auto& c : cases) {
        CappedQueue queue(2);
        for (int i = 0; i < c.items; ++i)
            queue.Add(idleItem());
        EventRecorder events;
        // The recorder is attached only after the adds, so everything it holds is the greeting.
        OVEventGlobals::ListenTo(&events, &queue);
        EXPECT_EQ(events.names(), c.expected) << c.items << " items";
    }
}

TEST(OVQueue, PeriodicStatusUpdatesRunWhileItemsWait) {
    // Only the periodic status event is broadcast, so the recorder hears nothing else.
    CappedQueue queue(0, {"QueueStatusUpdatePeriodic"});
    EventRecorder events;
    OVEventGlobals::ListenTo(&events, &queue);
    queue.Add(idleItem());
    // Nothing removes the item, so it keeps waiting; the periodic update comes later and is polled
    // for while the event loop turns.
    ASSERT_TRUE(spinUntil([&] { return !events.named("QueueStatusUpdatePeriodic").empty(); }));
    const auto update = events.named("QueueStatusUpdatePeriodic").front();
    // The update reports the waiting item in total and none in totalCompleted.
    EXPECT_EQ(update->getNamedParameter("total").toInt(), 1);
    EXPECT_EQ(update->getNamedParameter("totalCompleted").toInt(), 0);

    // The direct call sends QueueStatusUpdate exactly once, even though only the periodic name is
    // in the broadcast list.
    queue.SendStatusUpdate(true);
    EXPECT_EQ(events.named("QueueStatusUpdate").size(), 1u);
}

TEST(QueueSingleThread, OneWorkerRunsTheItemsInOrder) {
    QueueSingleThread queue("Single");
    std::mutex lock;
    std::vector<int> order;
    std::set<std::thread::id> workers;
    // inside counts the items running at this moment; an item that finds it non-zero on entry
    // proves that two items overlapped.
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 30; ++i) {
        // i is captured by value, so each item records its own position in add order.
        queue.Add(makeItem([&, i](FunctionItem&) {
            if (inside.fetch_add(1) != 0)
                overlapped = true;
            {
                std::lock_guard guard(lock);
                order.push_back(i);
                workers.insert(std::this_thread::get_id());
            }
            inside.fetch_sub(1);
        }));
    }
    // An empty list only means the last item was taken. waitUntilIdle then waits for it to finish
    // before the shared vectors are read.
    ASSERT_TRUE(spinUntil([&] { return queue.QueueCount() == 0; }));
    ASSERT_TRUE(queue.waitUntilIdle(20s));
    std::lock_guard guard(lock);
    EXPECT_EQ(order.size(), 30u);
    // Sorted order, no overlap and one worker id different from the test thread show that items
    // ran one at a time, in add order, off the main thread.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(workers.size(), 1u);
    EXPECT_NE(*workers.begin(), std::this_thread::get_id());
}

TEST(QueueSingleThread, AFailingItemIsLoggedAndTheNextOnesRun) {
    LogCapture log;
    QueueSingleThread queue("Single");
    std::atomic<int> ran{0};
    // The throwing item comes first, so the two behind it prove that the worker carries on after a
    // failure.
    queue.Add(makeItem([](FunctionItem&) { throw std::runtime_error("item broke"); }));
    queue.Add(makeItem([&](FunctionItem&) { ++ran; }));
    queue.Add(makeItem([&](FunctionItem&) { ++ran; }));
    ASSERT_TRUE(spinUntil([&] { return ran == 2 && queue.QueueCount() == 0; }));
    const auto messages = log.messages();
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
        // The logged line must hold both the exception text and the ThreadQueue.RunMe context.
        return m.find("item broke") != std::string::npos &&
               m.find("ThreadQueue.RunMe") != std::string::npos;
    }));
}

TEST(QueueSingleThread, StopAbandonsTheItemInProgressAndClearsTheRest) {
    QueueSingleThread queue("Single");
    EventRecorder events;
    OVEventGlobals::ListenTo(&events, &queue);
    std::atomic<bool> started{false};
    std::atomic<bool> laterRan{false};
    // The item loops until stop() raises its flag, so the worker can only finish after Stop has
    // reached the item in progress.
    auto longItem = makeItem([&](FunctionItem& self) {
        started = true;
        while (!self.stopCalled)
            OVThread::sleepFor(1ms);
    });
    queue.Add(longItem);
    queue.Add(makeItem([&](FunctionItem&) { laterRan = true; }));
    // Waits until the long item is running, so Stop finds one item in progress and one still
    // queued.
    ASSERT_TRUE(spinUntil([&] { return started.load(); }));

    // stopCalled is read right after Stop returns, so Stop must call stop() on the running item
    // before returning.
    queue.Stop();
    EXPECT_TRUE(longItem->stopCalled);
    ASSERT_TRUE(spinUntil([&] { return queue.QueueCount() == 0; }));
    ASSERT_TRUE(queue.waitUntilIdle(20s));
    // The queued item was dropped, not run, and the last list event is the QueueEmpty from
    // clearing.
    EXPECT_FALSE(laterRan);
    EXPECT_EQ(events.names().back(), "QueueEmpty");
    // Stopped() reads false once the stop is over, and the Add below must be accepted and run.
    EXPECT_FALSE(queue.Stopped());

    // The queue works again after a stop.
    std::atomic<bool> afterStop{false};
    queue.Add(makeItem([&](FunctionItem&) { afterStop = true; }));
    EXPECT_TRUE(spinUntil([&] { return afterStop.load(); }));
}

TEST(QueueSingleThread, StoppingAnIdleQueueDoesNotSwallowTheNextItem) {
    QueueSingleThread queue("Single");
    // Stop with nothing running or queued; spinBriefly lets any deferred effect of it happen
    // before the Add, which must still run.
    queue.Stop();
    spinBriefly();
    std::atomic<bool> ran{false};
    queue.Add(makeItem([&](FunctionItem&) { ran = true; }));
    EXPECT_TRUE(spinUntil([&] { return ran.load(); }));
}

TEST(QueueSynchronous, RunsOneItemPerLoopTurnOnTheMainThread) {
    LogCapture log;
    QueueSynchronous queue("Sync");
    std::vector<int> order;
    std::set<std::thread::id> threads;
    // A throwing first item checks that one failure does not block the three items behind it.
    queue.Add(makeItem([&](FunctionItem&) { throw std::runtime_error("sync item broke"); }));
    for (int i = 0; i < 3; ++i)
        queue.Add(makeItem([&, i](FunctionItem&) {
            order.push_back(i);
            threads.insert(std::this_thread::get_id());
        }));
    // Add only schedules the work; items run as the event loop turns, which first happens inside
    // spinUntil.
    EXPECT_TRUE(order.empty()) << "nothing runs before the event loop turns";
    ASSERT_TRUE(spinUntil([&] { return queue.QueueCount() == 0; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    // Every item ran on the test thread, the one turning the event loop.
    EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
    const auto messages = log.messages();
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
        // The failure is logged with the QueueSynchronous.onAdvance context.
        return m.find("QueueSynchronous.onAdvance") != std::string::npos;
    }));
}

// Producers on several threads add while the worker removes: every listener must hear
// "QueueNotEmpty" and "QueueEmpty" strictly alternating, ending with "QueueEmpty".
TEST(QueueSingleThread, EmptyAndNotEmptyAlternateUnderConcurrentAdds) {
    QueueSingleThread queue("Single");
    EventRecorder events;
    OVEventGlobals::ListenTo(&events, &queue);
    std::atomic<int> ran{0};
    constexpr int kProducers = 4;
    constexpr int kEach = 200;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                queue.Add(makeItem([&](FunctionItem&) { ++ran; }));
                if (i % 16 == 0)
                    std::this_thread::sleep_for(100us);
            }
        });
    // The result is kept and asserted only after the joins, so a timeout still joins the producer
    // threads before the test ends.
    const bool allRan = spinUntil([&] { return ran == kProducers * kEach; });
    for (auto& producer : producers)
        producer.join();
    ASSERT_TRUE(allRan);
    // Both an empty list and no running item are required, then a short spin delivers any late
    // events before the sequence is read.
    ASSERT_TRUE(spinUntil([&] { return queue.QueueCount() == 0 && !queue.isRunning(); }));
    spinBriefly();

    std::string last; // the new listener first hears "QueueEmpty"
    for (const auto& name : events.names()) {
        // Only the two state events must alternate; every other event is skipped.
        if (name != "QueueEmpty" && name != "QueueNotEmpty")
            continue;
        EXPECT_NE(name, last) << "two " << name << " in a row";
        last = name;
    }
    // Once everything has drained, the last state heard must be QueueEmpty.
    EXPECT_EQ(last, "QueueEmpty");
}

} // namespace
