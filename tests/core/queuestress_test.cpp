// Several producers add to a queue thread and to the main-thread queue while items fail, the
// queues are stopped and listeners come and go. Every item must be either processed or
// dropped by a stop that said so; run under ThreadSanitizer this also checks the locking.
#include "core/mainthreadqueue.h"
#include "core/queuethread.h"
#include "tests/core/queuefixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace KestrixTest;
using namespace std::chrono_literals;

// Per-queue counters: at the end processed plus dropped must equal added, whatever mix of runs and
// stops took place.
struct Tally {
    std::atomic<int> added{0};
    std::atomic<int> processed{0};
    std::atomic<int> dropped{0};
};

// processed is raised before the planned throw, so a failing item still counts as processed rather
// than as lost.
std::shared_ptr<FunctionItem> countedItem(Tally& tally, bool fails) {
    return makeItem([&tally, fails](FunctionItem&) {
        ++tally.processed;
        if (fails)
            throw std::runtime_error("planned failure");
    });
}

TEST(QueueStress, NoItemIsLostWhileQueuesStopAndListenersComeAndGo) {
    KXQueue threadQueue("Stress");
    OVQueueMainThread mainQueue;
    Tally onThread;
    Tally onMain;
    std::atomic<bool> producing{true};

    std::vector<std::thread> workers;
    constexpr int kProducers = 3;
    constexpr int kEach = 1500;
    for (int p = 0; p < kProducers; ++p)
        workers.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                // Every seventh item throws (i = 0, 7, 14, ...), so error handling runs alongside
                // the stops.
                const bool fails = i % 7 == 0;
                // added is raised before Add, so an item is counted before either queue can
                // process or drop it.
                ++onThread.added;
                threadQueue.Add(countedItem(onThread, fails));
                ++onMain.added;
                mainQueue.Add(countedItem(onMain, fails));
                if (i % 32 == 0)
                    std::this_thread::sleep_for(200us);
            }
        });
    std::thread stopper([&] {
        while (producing) {
            std::this_thread::sleep_for(1ms);
            // Stop returns how many items it dropped. Summing these is what lets the final balance
            // account for stopped items.
            onThread.dropped += static_cast<int>(threadQueue.Stop());
            std::this_thread::sleep_for(1ms);
            onMain.dropped += static_cast<int>(mainQueue.Stop());
        }
    });
    std::thread listeners([&] {
        while (producing) {
            // Each listener is attached and then destroyed within one pass, so listeners come and
            // go while the queue thread broadcasts.
            EventRecorder listener;
            OVEventGlobals::ListenTo(&listener, &threadQueue);
            std::this_thread::sleep_for(1ms);
        }
    });

    // The test thread spins while producers add, since the main-thread queue runs its items only
    // when this thread turns the event loop.
    const bool produced = spinUntil(
        [&] { return onThread.added == kProducers * kEach && onMain.added == kProducers * kEach; });
    for (auto& worker : workers)
        worker.join();
    // Producers end first; clearing producing then ends the stopper and listener loops so they can
    // be joined.
    producing = false;
    stopper.join();
    listeners.join();
    ASSERT_TRUE(produced);

    ASSERT_TRUE(spinUntil([&] {
        return onThread.processed + onThread.dropped == onThread.added &&
               onMain.processed + onMain.dropped == onMain.added;
    })) << "thread queue: "
        << onThread.added << " added, " << onThread.processed << " processed, " << onThread.dropped
        << " dropped; main queue: " << onMain.added << " added, " << onMain.processed
        << " processed, " << onMain.dropped << " dropped";
    // After the balance holds, wait confirms that the queue thread has finished.
    EXPECT_TRUE(threadQueue.wait(20s));
    EXPECT_EQ(threadQueue.count(), 0u);
    EXPECT_EQ(mainQueue.count(), 0u);

    // Both queues still work after the turmoil.
    const int before = onThread.processed + onMain.processed;
    threadQueue.Add(countedItem(onThread, false));
    mainQueue.Add(countedItem(onMain, false));
    EXPECT_TRUE(spinUntil([&] { return onThread.processed + onMain.processed == before + 2; }));
}

} // namespace
