// Core layer: a worker thread that reports what it does through events: "Started",
// "Completed", "Cancelled", "Paused", "Resumed", "CleanUp", "Status" ("status"), "Progress"
// ("value", "maximum") and "Error" ("exception").
//
// The work and the hooks that hear of the run belong to a handler (OVThreadHandler) that the
// thread owns. The work runs on an OVThread (core/thread.h), and so are the events it sends;
// listeners must accept being called on the worker. Run starts a pass; kill asks the pass to
// end at its next check (OVThread::giveWay) and returns at once; Cancel waits for it.
//
// Lifetime: the worker reaches only the thread and its handler, never an owner or a subclass,
// and the thread joins the worker before its handler goes. Whoever holds a thread can
// therefore destroy it at any moment; there is nothing to remember to stop first.
#pragma once

#include "core/events.h"
#include "core/thread.h"

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

class OVBroadcastingThread;

// The work of a broadcasting thread and the hooks that report its run. Action and the hooks of
// the run are called on the worker; the others on the thread that caused them.
class OVThreadHandler {
public:
    virtual ~OVThreadHandler() = default;

    virtual void Action(OVBroadcastingThread& /*thread*/) {}
    virtual void Cancelled() {}
    virtual void Started() {}
    virtual void Completed() {}
    virtual void StatusChanged(const std::string& /*status*/) {}
    virtual void Progress(double /*value*/, double /*maximum*/) {}
    virtual void TimeToCleanUp() {}
    virtual void Paused() {}
    virtual void Resumed() {}
    virtual void Error(const std::exception_ptr& /*error*/) {}
};

class OVBroadcastingThread : public OVBroadcasterInterface {
public:
    // Progress events are thinned once the maximum reaches this, to about this many per run.
    static constexpr int kProgressSteps = 262;

    // Without a handler the thread does nothing when it runs.
    explicit OVBroadcastingThread(std::string name, std::unique_ptr<OVThreadHandler> handler = {});
    // Ends the run and joins the worker, then lets the handler go.
    ~OVBroadcastingThread() override;
    OVBroadcastingThread(const OVBroadcastingThread&) = delete;
    OVBroadcastingThread& operator=(const OVBroadcastingThread&) = delete;

    // Starts a run unless one is running.
    void Run();
    // Ends the run, then sends "Cancelled" and "CleanUp" and detaches the listeners.
    void Cancel();
    void Pause();
    void Resume();
    // Detaches the listeners and asks the run to end at its next check; does not wait.
    void kill();
    // Waits until no run is left; false when the time-out came first or when called on the
    // worker itself.
    bool wait(std::chrono::milliseconds timeout) { return myThread.waitUntilIdle(timeout); }

    [[nodiscard]] const std::string& name() const noexcept { return myName; }
    [[nodiscard]] bool Busy() const { return myThread.isBusy(); }
    [[nodiscard]] bool isCurrent() const { return myThread.isCurrent(); }
    [[nodiscard]] std::string status() const;
    void setStatus(std::string status);
    void setProgress(double value, double maximum);
    void sendStatus(OVListenerInterface* listener);
    void sendProgress();

    void listenerAdded(OVListenerInterface* listener) final { sendStatus(listener); }
    [[nodiscard]] std::string getBroadcasterName() const final {
        return "OVBroadcastingThread|" + myName;
    }

protected:
    [[nodiscard]] OVThreadHandler& threadHandler() const noexcept { return *myHandler; }
    // Asks for a run; during a run, for one more after it (so work handed over while a run is
    // ending is not left behind).
    void requestRun() { myThread.start(); }
    // Whether the current run (or, between runs, the last one) was asked to end.
    [[nodiscard]] bool runEnding() const { return myThread.isStopping(); }
    // Ends the run and joins the worker; the thread runs nothing afterwards. For a subclass
    // whose members the worker uses, in its own destructor.
    void finish() { myThread.shutdown(); }
    // Whether a progress value is worth an event: every value below kProgressSteps, otherwise
    // only multiples of maximum / kProgressSteps.
    [[nodiscard]] static bool progressWorthSending(double value, double maximum);

private:
    void body();
    void cleanUp();
    void SendError(std::exception_ptr error);
    void send(const char* eventName);

    const std::string myName;
    const std::unique_ptr<OVThreadHandler> myHandler;
    mutable std::mutex myStateLock; // guards the status and the progress
    std::string mystatus;
    double value = 0;
    double maximum = 0;
    OVThread myThread; // last: its thread runs body() on the members above
};
