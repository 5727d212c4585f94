// Local mail layer: a log-in of the local POP3 server waiting for its account's fetch. The
// fetch reports from any thread; the log-in waits on its connection's worker thread, at most
// until the deadline ("FifteenSecondsAfterLogin") and never past a stop request.
#pragma once

#include "localmail/proxyfetch.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

class KXFetchWait {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    KXFetchWait(Deadline deadline, std::stop_token stop)
        : myDeadline(deadline), myStop(std::move(stop)) {}

    // From any thread.
    void hear(KXProxyFetch::Event event);
    // Waits for the real server's answer to the log-on: true when it took it; false when it
    // refused it, the fetch stopped first, the deadline passed or a stop was asked.
    [[nodiscard]] bool loggedOn();
    // Waits until the fetch has stopped, the deadline passed or a stop was asked.
    void untilStopped();

private:
    template <typename Done> void waitUntil(Done done);

    std::mutex myLock;
    std::condition_variable_any myChanged;
    bool myLoggedOn = false;
    bool myRefused = false;
    bool myStopped = false;
    const Deadline myDeadline;
    const std::stop_token myStop;
};
