/*
 * Runs a body on one worker thread, once per start(), as a series of passes. start() marks a pass
 * pending and the worker thread, created on first use, runs it. Each pass gets its own stop
 * source, whose token is exposed to the body through thread-local statics. requestStop, pause and
 * resume act on the current pass, while giveWay and sleepFor let the body cooperate with them.
 * shutdown ends the worker and joins it.
 */
#include "core/thread.h"

#include "core/exceptions.h"
#include "core/log.h"

namespace {

// The OVThread that runs the calling code, and the stop token of its current pass.
thread_local OVThread* tCurrent = nullptr;
// Outside an OVThread this is a default token, so stopRequested stays false there.
thread_local std::stop_token tPassToken;

} // namespace

OVThread::OVThread(std::function<void()> body) : myBody(std::move(body)) {}

OVThread::~OVThread() {
    shutdown();
}

void OVThread::start() {
    std::lock_guard guard(myLock);
    if (myShutDown)
        return;
    myPending = true;
    // Later starts reuse the same worker. Several starts before a pass begins fold into one pass.
    if (!myThread.joinable())
        myThread = std::thread([this] { threadMain(); });
    myChanged.notify_all();
}

void OVThread::requestStop() {
    std::lock_guard guard(myLock);
    myPending = false;
    // No notify is needed: the stop request itself wakes waits that take this pass's token.
    myPassStop.request_stop();
}

bool OVThread::waitUntilIdle(std::chrono::milliseconds timeout) {
    if (isCurrent())
        return false;
    std::unique_lock lock(myLock);
    return myChanged.wait_for(lock, timeout, [this] { return !myRunning && !myPending; });
}

void OVThread::shutdown() {
    {
        std::lock_guard guard(myLock);
        myShutDown = true;
        myPending = false;
        myPassStop.request_stop();
        myChanged.notify_all();
    }
    // Once myShutDown is set, start() no longer touches myThread.
    if (myThread.joinable())
        myThread.join();
}

void OVThread::pause() {
    std::lock_guard guard(myLock);
    // Pausing when idle does nothing, and threadMain clears the flag at each pass.
    myPaused = myRunning;
}

void OVThread::resume() {
    std::lock_guard guard(myLock);
    myPaused = false;
    myChanged.notify_all();
}

bool OVThread::isBusy() const {
    std::lock_guard guard(myLock);
    return myRunning || myPending;
}

bool OVThread::isRunning() const {
    std::lock_guard guard(myLock);
    return myRunning;
}

bool OVThread::isStopping() const {
    std::lock_guard guard(myLock);
    return myPassStop.stop_requested();
}

bool OVThread::isCurrent() const {
    return tCurrent == this;
}

void OVThread::giveWay() {
    // Outside an OVThread this does nothing. Inside one, it blocks while paused and unwinds the
    // pass when it is stopped.
    if (tCurrent && !tCurrent->waitWhilePaused())
        throw OVThreadEnding();
}

bool OVThread::stopRequested() {
    return tPassToken.stop_requested();
}

std::stop_token OVThread::stopToken() {
    return tPassToken;
}

bool OVThread::sleepFor(std::chrono::milliseconds duration) {
    if (!tCurrent) {
        std::this_thread::sleep_for(duration);
        return true;
    }
    return tCurrent->sleepHere(duration);
}

void OVThread::threadMain() {
    tCurrent = this;
    std::unique_lock lock(myLock);
    for (;;) {
        myChanged.wait(lock, [this] { return myPending || myShutDown; });
        if (myShutDown)
            return;
        myPending = false;
        myRunning = true;
        myPaused = false;
        // A fresh source keeps an earlier requestStop from ending this pass.
        myPassStop = std::stop_source();
        tPassToken = myPassStop.get_token();
        // The body runs unlocked, so queries, pause and stop work meanwhile.
        lock.unlock();
        runPass();
        lock.lock();
        myRunning = false;
        myChanged.notify_all();
    }
}

void OVThread::runPass() {
    try {
        myBody();
    } catch (const OVThreadEnding&) {
        // The pass was asked to stop and has unwound: that is its normal end.
    } catch (...) {
        OVLog::HandleUnhandledException(std::current_exception());
    }
}

bool OVThread::waitWhilePaused() {
    std::unique_lock lock(myLock);
    myChanged.wait(lock, tPassToken, [this] { return !myPaused; });
    return !tPassToken.stop_requested();
}

bool OVThread::sleepHere(std::chrono::milliseconds duration) {
    std::unique_lock lock(myLock);
    // The predicate is never true, so only the timeout or a stop request ends the wait.
    myChanged.wait_for(lock, tPassToken, duration, [] { return false; });
    return !tPassToken.stop_requested();
}
