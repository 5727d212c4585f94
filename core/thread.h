// Core layer: the worker thread that the system's cooperative threads run on.
//
// The system was designed for cooperative threads that switch only where a thread "gives way"
// and that another thread can "kill". Here they run on real, pre-emptive threads:
//  - An OVThread owns one operating-system thread, started on first use and joined by the
//    destructor. Each start() asks for one pass of the body; a start() during a pass asks for
//    exactly one more pass after it, so a request is never lost and two passes never overlap.
//  - requestStop() is the kill: it ends the running pass at its next check and drops a pending
//    pass. A check is giveWay() (throws OVThreadEnding, which unwinds the pass to its end) or
//    stopRequested(); blocking waits inside a pass use stopToken() or sleepFor(), which the
//    stop request interrupts. Nothing is ever killed from outside.
//  - pause() holds the pass at its next giveWay() until resume() or a stop.
// The static functions act on the OVThread that runs the calling code and do nothing on any
// other thread (the main thread never ends at a check).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

class OVThread {
public:
    explicit OVThread(std::function<void()> body);
    // Stops the running pass, drops a pending one and joins the thread. Must not run on the
    // thread itself.
    ~OVThread();
    OVThread(const OVThread&) = delete;
    OVThread& operator=(const OVThread&) = delete;

    // Asks for a pass of the body; during a pass, for one more after it. Ignored after
    // shutdown().
    void start();
    // Ends the running pass at its next check and drops a pending pass; does not wait.
    void requestStop();
    // Waits until no pass runs or waits; false when the time-out came first or when called on
    // the thread itself (which would wait for ever).
    bool waitUntilIdle(std::chrono::milliseconds timeout);
    // Stops as requestStop() does, refuses further passes and joins the thread.
    void shutdown();

    void pause();
    void resume();

    [[nodiscard]] bool isBusy() const;    // a pass runs or is pending
    [[nodiscard]] bool isRunning() const; // a pass runs
    [[nodiscard]] bool isCurrent() const; // the calling code runs on this thread
    // The running pass, or between passes the last one, was asked to stop (and no pass has
    // begun since).
    [[nodiscard]] bool isStopping() const;

    // Ends the calling pass (throws OVThreadEnding) when a stop was requested; waits here
    // while the thread is paused.
    static void giveWay();
    [[nodiscard]] static bool stopRequested();
    // The token of the calling pass, for interruptible waits (std::condition_variable_any);
    // a token that never stops outside an OVThread.
    [[nodiscard]] static std::stop_token stopToken();
    // Sleeps, but wakes early when the pass is asked to stop; false when it was.
    static bool sleepFor(std::chrono::milliseconds duration);

private:
    void threadMain();
    void runPass();
    bool waitWhilePaused();
    bool sleepHere(std::chrono::milliseconds duration);

    std::function<void()> myBody;
    mutable std::mutex myLock;
    std::condition_variable_any myChanged;
    std::stop_source myPassStop; // replaced at the start of every pass
    bool myPending = false;
    bool myRunning = false;
    bool myPaused = false;
    bool myShutDown = false;
    std::thread myThread; // last member: it starts after everything else exists
};
