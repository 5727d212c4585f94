/*
 * Runs a handler's Action on an OVThread and announces each step as an event from this
 * broadcaster. body() on the worker sends Started, runs the action, turns any escaping exception
 * other than OVThreadEnding into an Error event, then sends Completed and CleanUp. The control
 * calls act on the OVThread first and only then tell the handler and the listeners. Status and
 * progress share one mutex; values are copied out under it and reported after it is released, so
 * handlers and listeners never run while the lock is held.
 */
#include "core/broadcastingthread.h"

#include "core/exceptions.h"
#include "core/log.h"

#include <cstdint>

namespace {

// The error as an object that an event can carry past the handler.
std::shared_ptr<OVException> errorObject(const std::exception_ptr& error,
                                         std::string_view location) {
    // An OVException is cloned so the event carries its own copy; any other exception is wrapped
    // together with the location.
    try {
        std::rethrow_exception(error);
    } catch (const OVException& exception) {
        return exception.clone();
    } catch (...) {
        return std::make_shared<OVException>(error, location);
    }
}

// Long enough to mean "until the run has ended"; a run ends at its next check.
constexpr std::chrono::hours kUntilEnded{24 * 365};

} // namespace

OVBroadcastingThread::OVBroadcastingThread(std::string name,
                                           std::unique_ptr<OVThreadHandler> handler)
    : myName(std::move(name)),
      myHandler(handler ? std::move(handler) : std::make_unique<OVThreadHandler>()),
      myThread([this] { body(); }) {
    OVEventGlobals::startBroadcasting(this);
}

OVBroadcastingThread::~OVBroadcastingThread() {
    // finish() joins the worker before the handler and the other members are destroyed, and only
    // then are the listeners detached.
    finish();
    OVEventGlobals::stopBroadcasting(this, false);
}

void OVBroadcastingThread::Run() {
    if (!myThread.isRunning())
        myThread.start();
}

void OVBroadcastingThread::Cancel() {
    myThread.requestStop();
    // On the worker itself, waiting for the run to end would mean waiting on itself, so a Cancel
    // from inside Action skips the wait and sends the events below on the worker.
    if (!isCurrent())
        myThread.waitUntilIdle(kUntilEnded);
    // The listeners hear of the cancellation before they are detached.
    myHandler->Cancelled();
    send("Cancelled");
    cleanUp();
    OVEventGlobals::stopBroadcasting(this, false);
}

void OVBroadcastingThread::Pause() {
    myThread.pause();
    myHandler->Paused();
    send("Paused");
}

void OVBroadcastingThread::Resume() {
    myThread.resume();
    myHandler->Resumed();
    send("Resumed");
}

void OVBroadcastingThread::kill() {
    // Listeners are detached before the stop request, so nothing the ending run broadcasts reaches
    // them.
    OVEventGlobals::stopBroadcasting(this, false);
    myThread.requestStop();
}

std::string OVBroadcastingThread::status() const {
    std::lock_guard guard(myStateLock);
    return mystatus;
}

void OVBroadcastingThread::setStatus(std::string status) {
    {
        std::lock_guard guard(myStateLock);
        mystatus = status;
    }
    myHandler->StatusChanged(status);
    // A null listener means broadcast to all listeners; listenerAdded passes only the new
    // listener, so that one alone receives the current status.
    sendStatus(nullptr);
}

void OVBroadcastingThread::sendStatus(OVListenerInterface* listener) {
    auto event = std::make_shared<OVEvent>("Status");
    event->addNamedParameter("status", status());
    if (listener)
        OVEventGlobals::broadcastEvent(this, event, listener);
    else
        OVEventGlobals::broadcastEvent(this, event);
}

void OVBroadcastingThread::setProgress(double newValue, double newMaximum) {
    {
        std::lock_guard guard(myStateLock);
        value = newValue;
        maximum = newMaximum;
    }
    sendProgress();
}

void OVBroadcastingThread::sendProgress() {
    double current = 0;
    double limit = 0;
    {
        std::lock_guard guard(myStateLock);
        current = value;
        limit = maximum;
    }
    myHandler->Progress(current, limit);
    // The handler hears every progress value; only the thinned values become events.
    if (!progressWorthSending(current, limit))
        return;
    auto event = std::make_shared<OVEvent>("Progress");
    event->addNamedParameter("value", current);
    event->addNamedParameter("maximum", limit);
    OVEventGlobals::broadcastEvent(this, event);
}

// Example: a maximum of 2620 gives a step of 2620 / 262 = 10, so the values 0, 10 and 20 send and
// 15 does not. Values are truncated to integers first, so 10.7 counts as 10. A maximum below
// kProgressSteps sends every value.
bool OVBroadcastingThread::progressWorthSending(double value, double maximum) {
    if (maximum < kProgressSteps)
        return true;
    const auto step = static_cast<std::int64_t>(maximum / kProgressSteps);
    return static_cast<std::int64_t>(value) % step == 0;
}

void OVBroadcastingThread::body() {
    myHandler->Started();
    send("Started");
    try {
        myHandler->Action(*this);
    } catch (const OVThreadEnding&) {
        throw;
    } catch (...) {
        SendError(std::current_exception());
    }
    myHandler->Completed();
    send("Completed");
    cleanUp();
}

void OVBroadcastingThread::cleanUp() {
    send("CleanUp");
    myHandler->TimeToCleanUp();
}

void OVBroadcastingThread::SendError(std::exception_ptr error) {
    myHandler->Error(error);
    // The same location text, the name plus ".Run", labels both the log entry and the wrapped
    // exception in the event.
    const std::string location = myName + ".Run";
    OVLog::process(error, location, false);
    auto event = std::make_shared<OVEvent>("Error");
    event->addNamedParameter("exception", errorObject(error, location));
    OVEventGlobals::broadcastEvent(this, event);
}

void OVBroadcastingThread::send(const char* eventName) {
    OVEventGlobals::broadcastEvent(this, std::make_shared<OVEvent>(eventName));
}
