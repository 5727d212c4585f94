// Test fixtures shared by the queue, thread and schedule tests: a listener that records every
// event with the thread it arrived on, a work item made of a function, and a bounded spin of
// the event loop.
#pragma once

#include "core/events.h"
#include "core/queueitem.h"
#include "core/thread.h"

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace KestrixTest {

class EventRecorder : public OVListenerInterface {
public:
    struct Heard {
        OVEventPtr event;
        std::thread::id thread;
    };

    ~EventRecorder() override { OVEventGlobals::stopListening(this); }
    void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface*) override {
        std::lock_guard guard(myLock);
        myHeard.push_back({event, std::this_thread::get_id()});
    }

    [[nodiscard]] std::vector<Heard> heard() const {
        std::lock_guard guard(myLock);
        return myHeard;
    }
    [[nodiscard]] std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : heard())
            out.push_back(entry.event->name());
        return out;
    }
    [[nodiscard]] std::vector<OVEventPtr> named(const std::string& name) const {
        std::vector<OVEventPtr> out;
        for (const auto& entry : heard())
            if (entry.event->name() == name)
                out.push_back(entry.event);
        return out;
    }
    void clear() {
        std::lock_guard guard(myLock);
        myHeard.clear();
    }

private:
    mutable std::mutex myLock;
    std::vector<Heard> myHeard;
};

// A queue item that runs a function; stop() raises a flag the function may watch.
class FunctionItem : public QueuableItem {
public:
    explicit FunctionItem(std::function<void(FunctionItem&)> work, std::string description = {})
        : myWork(std::move(work)), myDescription(std::move(description)) {}
    void processInQueue() override { myWork(*this); }
    [[nodiscard]] std::string itemDescription() const override { return myDescription; }
    void stop() override { stopCalled = true; }

    std::atomic<bool> stopCalled{false};

private:
    std::function<void(FunctionItem&)> myWork;
    std::string myDescription;
};

inline std::shared_ptr<FunctionItem> makeItem(std::function<void(FunctionItem&)> work,
                                              std::string description = {}) {
    return std::make_shared<FunctionItem>(std::move(work), std::move(description));
}

// Runs the event loop until the condition holds; false when it still does not after the bound
// (a failure, not a measurement: the bound is far beyond what the work needs).
inline bool spinUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Turns the event loop a few times, for tests that check that something did NOT happen.
inline void spinBriefly() {
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace KestrixTest
