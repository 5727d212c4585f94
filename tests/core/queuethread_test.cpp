/*
 * Tests the thread-based workers. OVBroadcastingThread runs a handler's Action on its own thread
 * and broadcasts status, progress, errors and its life cycle. OVQueueThread and KXQueue hand
 * queued items to a handler one at a time, OVQueueMainThread runs items added from any thread on
 * the main thread, and OVBroadcastingTimer fires from the event loop. Work and Counts turn handler
 * hooks into atomic counters, so tests can check how many errors, clean-ups and items a worker
 * reported. One test destroys each kind of worker while it is inside a hook and checks that the
 * hook's state outlives it.
 */
#include "core/broadcastingthread.h"
#include "core/broadcastingtimer.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "core/mainthreadqueue.h"
#include "core/queuerunners.h"
#include "core/queuethread.h"
#include "tests/core/queuefixtures.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace KestrixTest;
using namespace std::chrono_literals;

// The work of a broadcasting thread made of a function; it counts the errors and clean-ups it
// hears of.
class Work : public OVThreadHandler {
public:
    explicit Work(std::function<void(OVBroadcastingThread&)> work) : myWork(std::move(work)) {}

    // Called on the worker thread by Run; an exception thrown by the function is what reaches
    // Error, as AnErrorInTheWorkIsLoggedAndSentAsAnEvent checks.
    void Action(OVBroadcastingThread& thread) override { myWork(thread); }
    void Error(const std::exception_ptr&) override { ++errorsSeen; }
    // Counted so the cancel test can check that clean-up happens once even when the run never
    // completes.
    void TimeToCleanUp() override { ++cleanUps; }

    std::atomic<int> errorsSeen{0};
    std::atomic<int> cleanUps{0};

private:
    std::function<void(OVBroadcastingThread&)> myWork;
};

class WorkThread : public OVBroadcastingThread {
public:
    explicit WorkThread(std::function<void(OVBroadcastingThread&)> work)
        : OVBroadcastingThread("Worker", std::make_unique<Work>(std::move(work))) {}
    // The handler is the Work made in the constructor, so this downcast always matches its real
    // type.
    [[nodiscard]] Work& work() const { return static_cast<Work&>(threadHandler()); }
};

// The hooks of a queue thread that count what they hear.
class Counts : public OVQueueHandler {
public:
    std::atomic<int> processed{0};
    std::atomic<int> failed{0};

    void Process(const QueuableItemPtr&) override { ++processed; }
    // Process is counted for items that ran without throwing and QueueError for the one that
    // threw; together they equal the items run.
    void QueueError(const QueuableItemPtr&, const std::exception_ptr&) override { ++failed; }
};

class CountingQueue : public OVQueueThread {
public:
    CountingQueue() : OVQueueThread("Counting", std::make_unique<Counts>()) {}
    // Same reasoning as WorkThread::work: the handler given to the base is always a Counts.
    [[nodiscard]] Counts& counts() const { return static_cast<Counts&>(handler()); }
};

bool anyContains(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

TEST(OVBroadcastingThread, RunReportsOnTheWorkerAndGreetsNewListenersWithTheStatus) {
    WorkThread thread([](OVBroadcastingThread& self) {
        self.setStatus("working");
        self.setProgress(1, 2);
    });
    // The broadcaster name is the class name and the thread name joined by '|'.
    EXPECT_EQ(thread.getBroadcasterName(), "OVBroadcastingThread|Worker");
    EventRecorder events;
    OVEventGlobals::ListenTo(&events, &thread);
    // Run starts the worker and returns; the test then polls Busy until the run, clean-up
    // included, is over.
    thread.Run();
    ASSERT_TRUE(spinUntil([&] { return !thread.Busy(); }));

    // The first Status is the greeting sent when ListenTo attached the recorder; then come
    // Started, the two changes made by the work, Completed and CleanUp.
    EXPECT_EQ(events.names(), (std::vector<std::string>{"Status", "Started", "Status", "Progress",
                                                        "Completed", "CleanUp"}));
    const auto heard = events.heard();
    // Starts at 1 to skip the greeting, which came from the test thread; every event of the run
    // must come from the worker thread.
    for (std::size_t i = 1; i < heard.size(); ++i)
        EXPECT_NE(heard[i].thread, std::this_thread::get_id()) << heard[i].event->name();
    const auto progress = events.named("Progress").front();
    EXPECT_EQ(progress->getNamedParameter("value").toDouble(), 1.0);
    EXPECT_EQ(progress->getNamedParameter("maximum").toDouble(), 2.0);

    EventRecorder late;
    OVEventGlobals::ListenTo(&late, &thread);
    // A listener attached after the run hears only the current status, carrying the last value
    // set.
    ASSERT_EQ(late.names(), std::vector<std::string>{"Status"});
    EXPECT_EQ(late.heard()[0].event->getNamedParameter("status").toString(), "working");
}

TEST(OVBroadcastingThread, ProgressIsThinnedForLargeMaximums) {
    struct Case {
        int maximum;
        int step; // every value that is a multiple of this is sent, and no other
    };
    // Up to a maximum of 262 every value is sent; at 524 every second value, at 1000 every third.
    // The last case sends 0, 3, ..., 999, since 1000 is not a multiple of 3.
    for (const Case c : {Case{1000, 3}, Case{100, 1}, Case{262, 1}, Case{524, 2}}) {
        WorkThread thread([c](OVBroadcastingThread& self) {
            // Reports every value from 0 to maximum inclusive, so any thinning is done by
            // setProgress, not by the work.
            for (int value = 0; value <= c.maximum; ++value)
                self.setProgress(value, c.maximum);
        });
        EventRecorder events;
        OVEventGlobals::ListenTo(&events, &thread);
        thread.Run();
        ASSERT_TRUE(thread.wait(20s));
        std::vector<int> sent;
        for (const auto& event : events.named("Progress"))
            sent.push_back(event->getNamedParameter("value").toInt());
        std::vector<int> expected;
        for (int value = 0; value <= c.maximum; value += c.step)
            expected.push_back(value);
        EXPECT_EQ(sent, expected) << "maximum " << c.maximum;
    }
}

TEST(OVBroadcastingThread, AnErrorInTheWorkIsLoggedAndSentAsAnEvent) {
    LogCapture log;
    WorkThread thread([](OVBroadcastingThread&) { throw std::runtime_error("work broke"); });
    EventRecorder events;
    OVEventGlobals::ListenTo(&events, &thread);
    thread.Run();
    ASSERT_TRUE(thread.wait(20s));
    EXPECT_EQ(thread.work().errorsSeen, 1);
    ASSERT_EQ(events.named("Error").size(), 1u);
    // The Error event carries the exception as an OVException whose full message keeps the
    // original text.
    const auto error =
        events.named("Error")[0]->getNamedParameter("exception").toObject<OVException>();
    ASSERT_TRUE(error);
    EXPECT_NE(error->FullMessage().find("work broke"), std::string::npos);
    // The failure is logged under the thread's name followed by Run.
    EXPECT_TRUE(anyContains(log.messages(), "Worker.Run"));
    EXPECT_EQ(events.names().back(), "CleanUp") << "the run still completes";
}

TEST(OVBroadcastingThread, CancelEndsAPausedRunAndTellsTheListeners) {
    std::atomic<bool> looping{false};
    WorkThread thread([&](OVBroadcastingThread&) {
        for (;;) {
            looping = true;
            // The loop never returns on its own; giveWay is where the run can honour Pause and
            // Cancel.
            OVThread::giveWay();
            std::this_thread::yield();
        }
    });
    EventRecorder events;
    OVEventGlobals::ListenTo(&events, &thread);
    thread.Run();
    ASSERT_TRUE(spinUntil([&] { return looping.load(); }));
    thread.Pause();
    thread.Resume();
    thread.Pause();
    thread.Cancel(); // returns only once the run has ended
    // After Cancel there is no run in progress, and TimeToCleanUp was still called exactly once.
    EXPECT_FALSE(thread.Busy());
    EXPECT_EQ(thread.work().cleanUps, 1);
    const auto names = events.names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "Completed"), 0);
    // The last five events show each pause and resume in order, then Cancelled and CleanUp, with
    // no Completed.
    EXPECT_EQ(std::vector<std::string>(names.end() - 5, names.end()),
              (std::vector<std::string>{"Paused", "Resumed", "Paused", "Cancelled", "CleanUp"}));
    // Once the run is cancelled, the thread is no longer listed as broadcasting.
    EXPECT_FALSE(OVEventGlobals::isBroadcasting(&thread));
}

TEST(OVQueueThread, AFailingItemDoesNotStopTheOnesBehindIt) {
    LogCapture log;
    CountingQueue queue;
    EventRecorder events;
    OVEventGlobals::ListenTo(&events, &queue);
    std::vector<int> order;
    std::mutex lock;
    std::atomic<bool> allAdded{false};
    for (int i = 0; i < 5; ++i)
        queue.Add(makeItem([&, i](FunctionItem&) {
            while (!allAdded) // so that every progress event sees the same total
                std::this_thread::yield();
            if (i == 1)
                throw std::runtime_error("item one broke");
            std::lock_guard guard(lock);
            order.push_back(i);
        }));
    // Released only after all five Adds, so every item, and every progress event, sees the full
    // total of 5.
    allAdded = true;
    ASSERT_TRUE(spinUntil(
        [&] { return queue.counts().processed + queue.counts().failed == 5 && !queue.Busy(); }));
    EXPECT_EQ(order, (std::vector<int>{0, 2, 3, 4}));
    EXPECT_EQ(queue.counts().failed, 1);
    // The failed item is logged with the queue name, Action and Process as context.
    EXPECT_TRUE(anyContains(log.messages(), "Counting.Action.Process"));
    std::vector<int> progress;
    for (const auto& event : events.named("Progress")) {
        progress.push_back(event->getNamedParameter("value").toInt());
        EXPECT_EQ(event->getNamedParameter("maximum").toInt(), 5);
    }
    // Progress counts every item handled, the failing one included: 1, 2, 3, 4, 5.
    EXPECT_EQ(progress, (std::vector<int>{1, 2, 3, 4, 5}));

    // A new run starts with fresh counters.
    events.clear();
    queue.Add(makeItem([](FunctionItem&) {}));
    // The Counts object lives across runs, so 5 means the earlier 4 plus this item, while the new
    // run's progress maximum starts again at 1.
    ASSERT_TRUE(spinUntil([&] { return queue.counts().processed == 5; }));
    ASSERT_TRUE(queue.wait(20s));
    ASSERT_EQ(events.named("Progress").size(), 1u);
    EXPECT_EQ(events.named("Progress")[0]->getNamedParameter("maximum").toInt(), 1);
}

// Stop returns at once, and the worker leaves a long item promptly whichever way the item
// cooperates: by giving way, by an interruptible sleep, or by watching its stop().
TEST(OVQueueThread, StopEndsALongItemAndDropsTheRest) {
    const std::pair<const char*, std::function<void(FunctionItem&)>> kinds[] = {
        {"gives way",
         [](FunctionItem&) {
             for (;;)
                 OVThread::giveWay();
         }},
        {"sleeps", [](FunctionItem&) { OVThread::sleepFor(std::chrono::hours(1)); }},
        {"watches stop()",
         [](FunctionItem& self) {
             while (!self.stopCalled)
                 std::this_thread::yield();
         }},
    };
    // A fresh queue for each kind, so one kind's stop cannot affect the next.
    for (const auto& [kind, work] : kinds) {
        KXQueue queue("Long");
        std::atomic<bool> started{false};
        std::atomic<bool> behindRan{false};
        // work is copied into the item, so the item keeps its own function for as long as it runs.
        queue.Add(makeItem([&, work = work](FunctionItem& self) {
            started = true;
            work(self);
        }));
        queue.Add(makeItem([&](FunctionItem&) { behindRan = true; }));
        ASSERT_TRUE(spinUntil([&] { return started.load(); })) << kind;

        // Stop returns at once with 1, the item queued behind the long one; the running item is
        // not counted as dropped.
        EXPECT_EQ(queue.Stop(), 1u) << kind;
        // The worker must leave the long item and end within the bound, whichever way the item
        // cooperates.
        EXPECT_TRUE(queue.wait(30s)) << kind;
        EXPECT_FALSE(behindRan) << kind;

        // The next Add starts the thread again.
        std::atomic<bool> again{false};
        queue.Add(makeItem([&](FunctionItem&) { again = true; }));
        EXPECT_TRUE(spinUntil([&] { return again.load(); })) << kind;
    }
}

// Whoever holds a worker may destroy it while the worker is inside the owner's hook: the
// hook's state lives until the worker has ended, whatever kind of worker it is.
TEST(WorkerLifetime, AWorkerMayBeDestroyedWhileItIsInsideAHook) {
    // A hook that stays a while and then writes its own state; its destructor must come after.
    struct Visit {
        std::atomic<bool> inside{false};
        std::atomic<bool> stateGone{false};
        std::atomic<bool> touchedAfterGone{false};
    };
    struct HookState {
        explicit HookState(Visit& visit) : myVisit(visit) {}
        ~HookState() { myVisit.stateGone = true; }
        // Sleeps so the worker is still inside the hook when the test drops its pointer, then
        // writes its own state; if the destructor had already run, that write is recorded.
        void stay() {
            myVisit.inside = true;
            std::this_thread::sleep_for(50ms);
            myWrites.push_back(1); // the hook's own state
            if (myVisit.stateGone)
                myVisit.touchedAfterGone = true;
        }
        Visit& myVisit;
        std::vector<int> myWrites;
    };
    struct ThreadHooks : OVThreadHandler {
        explicit ThreadHooks(Visit& visit) : state(visit) {}
        void Action(OVBroadcastingThread&) override { state.stay(); }
        HookState state;
    };
    struct ItemHooks : OVQueueHandler {
        explicit ItemHooks(Visit& visit) : state(visit) {}
        void Process(const QueuableItemPtr&) override { state.stay(); }
        HookState state;
    };
    struct ListHooks : OVQueueHooks {
        explicit ListHooks(Visit& visit) : state(visit) {}
        void Removed(OVQueue&, const QueuableItemPtr&) override { state.stay(); }
        HookState state;
    };
    const auto idle = [] { return makeItem([](FunctionItem&) {}); };
    // Each entry starts one kind of worker and returns it as shared_ptr<void>, so reset() still
    // runs the right destructor.
    const std::pair<const char*, std::function<std::shared_ptr<void>(Visit&)>> workers[] = {
        {"broadcasting thread",
         [](Visit& visit) {
             auto thread = std::make_shared<OVBroadcastingThread>(
                 "Hooked", std::make_unique<ThreadHooks>(visit));
             // The thread's hook is Action, reached through Run; the two queues below reach their
             // hooks by being given an item.
             thread->Run();
             return thread;
         }},
        {"queue thread",
         [&](Visit& visit) {
             auto queue = std::make_shared<KXQueue>("Hooked", std::make_unique<ItemHooks>(visit));
             queue->Add(idle());
             return queue;
         }},
        {"single-thread queue",
         [&](Visit& visit) {
             auto queue =
                 std::make_shared<QueueSingleThread>("Hooked", std::make_unique<ListHooks>(visit));
             queue->Add(idle());
             return queue;
         }},
    };
    for (const auto& [kind, start] : workers) {
        Visit visit;
        std::shared_ptr<void> worker = start(visit);
        ASSERT_TRUE(spinUntil([&] { return visit.inside.load(); })) << kind;
        // Drops the only owner while the hook sleeps; the destructor must wait for the hook to
        // return before the hook's state is destroyed.
        worker.reset();
        // By the time reset returns, the state must be gone, and nothing may have been written to
        // it afterwards.
        EXPECT_TRUE(visit.stateGone) << kind;
        EXPECT_FALSE(visit.touchedAfterGone) << kind;
    }
}

TEST(OVQueueMainThread, RunsItemsFromAnyThreadOnTheMainThread) {
    LogCapture log;
    class Counting : public OVQueueMainThread {
    public:
        std::atomic<int> failed{0};

    protected:
        // Overrides the queue's error hook to count failures; the logging is checked separately
        // below.
        void QueueError(const QueuableItemPtr&, const std::exception_ptr&) override { ++failed; }
    } queue;
    std::vector<int> order;
    std::set<std::thread::id> threads;
    // Every Add comes from another thread, yet the items must run in order on the test thread,
    // which turns the loop.
    std::thread producer([&] {
        queue.Add(makeItem([](FunctionItem&) { throw std::runtime_error("main item broke"); }));
        for (int i = 0; i < 10; ++i)
            queue.Add(makeItem([&, i](FunctionItem&) {
                order.push_back(i);
                threads.insert(std::this_thread::get_id());
            }));
    });
    // Joined first, so all eleven items are queued before the loop gets a chance to run them.
    producer.join();
    ASSERT_TRUE(spinUntil([&] { return order.size() == 10; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
    EXPECT_EQ(queue.failed, 1);
    EXPECT_TRUE(anyContains(log.messages(), "main item broke"));

    // Stop comes before any loop turn, so it drops the new item and reports 1; spinBriefly gives
    // the item every chance to run, which would fail the test.
    queue.Add(makeItem([](FunctionItem&) { FAIL() << "a stopped queue ran its item"; }));
    EXPECT_EQ(queue.Stop(), 1u);
    spinBriefly();
}

TEST(OVBroadcastingTimer, FiresOnceOnTheNextLoopTurnAndMayBeDestroyedByItsListener) {
    class Destroyer : public EventRecorder {
    public:
        std::unique_ptr<OVBroadcastingTimer> timer;
        void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* from) override {
            EventRecorder::handleOVEvent(event, from);
            // Destroys the timer from inside its own broadcast, which the test expects to be
            // allowed.
            timer.reset();
        }
    } listener;
    // The constructor argument becomes the broadcaster name.
    listener.timer = std::make_unique<OVBroadcastingTimer>("/tmp/socket");
    EXPECT_EQ(listener.timer->getBroadcasterName(), "/tmp/socket");
    OVEventGlobals::ListenTo(&listener, listener.timer.get());
    // ListenTo sends no greeting, and nothing fires until the event loop turns.
    EXPECT_TRUE(listener.names().empty());
    ASSERT_TRUE(spinUntil([&] { return !listener.timer; }));
    // Further turns confirm that the timer fired only once.
    spinBriefly();
    EXPECT_EQ(listener.names(), std::vector<std::string>{"TimerAction"});
}

} // namespace
