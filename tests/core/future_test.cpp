/*
 * Checks OVFuture, a value slot that readers block on until it is set. Every waiting thread gets
 * the same value, a later set replaces it, the slot can carry an error object, and a stop token
 * ends a wait by throwing OVThreadEnding.
 */
#include "core/exceptions.h"
#include "core/future.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(OVFuture, UnsetFutureKeepsReadersWaiting) {
    const OVFuture future;
    EXPECT_FALSE(future.isSet());
    EXPECT_FALSE(future.waitFor(20ms).has_value());
}

TEST(OVFuture, EveryWaitingReaderGetsTheValue) {
    OVFuture future;
    constexpr int kReaders = 6;
    std::atomic<int> waiting = 0;
    std::vector<std::string> got(kReaders);
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.emplace_back([&, i] {
            ++waiting;
            got[i] = future.Value().toString();
        });
    }
    // Spinning until every reader has started makes it likely that the set happens while they wait
    // rather than before they read.
    while (waiting < kReaders)
        std::this_thread::yield();
    future.setValue("+OK 3 messages");
    for (auto& reader : readers)
        reader.join();
    for (const auto& value : got)
        EXPECT_EQ(value, "+OK 3 messages");
    // Readers after the set do not wait; a second set replaces the value.
    future.setValue(42);
    EXPECT_EQ(future.Value().toInt(), 42);
    EXPECT_TRUE(future.isSet());
}

TEST(OVFuture, CarriesAnErrorObject) {
    OVFuture future;
    future.setValue(std::make_shared<OVException>("connection lost"));
    const auto error = future.Value().toObject<OVException>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "connection lost");
}

// The future is never set, so the only way for the worker to finish is for the stop request to end
// the wait by throwing OVThreadEnding.
TEST(OVFuture, StopRequestEndsTheWait) {
    const OVFuture future;
    std::atomic<bool> ended = false;
    std::jthread worker([&](std::stop_token stop) {
        try {
            (void)future.Value(stop);
        } catch (const OVThreadEnding&) {
            ended = true;
        }
    });
    worker.request_stop();
    worker.join();
    EXPECT_TRUE(ended);
}

// A value that is already set is returned even when a stop token is passed in.
TEST(OVFuture, SetBeforeStopIsAnswered) {
    OVFuture future;
    future.setValue("done");
    std::stop_source source;
    EXPECT_EQ(future.Value(source.get_token()).toString(), "done");
}

} // namespace
