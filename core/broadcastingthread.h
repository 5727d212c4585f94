// Core layer: a worker thread that reports what it does through events: "Started",
// "Completed", "Cancelled", "Paused", "Resumed", "CleanUp", "Status" ("status"), "Progress"
// ("value", "maximum") and "Error" ("exception").
//
// The work (the Action hook) runs on an OVThread (core/thread.h), and so are the events it
// sends; listeners must accept being called on the worker. Run starts a pass; kill asks the
// pass to end at its next check (OVThread::giveWay) and returns at once; Cancel waits for it.
// A subclass whose hooks use its own members calls finish() in its own destructor, so the
// worker is joined before those members go.
#pragma once

#include "core/events.h"
#include "core/thread.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <string>

class OVBroadcastingThread : public OVBroadcasterInterface {
public:
    // Progress events are thinned once the maximum reaches this, to about this many per run.
    static constexpr int kProgressSteps = 262;

    explicit OVBroadcastingThread(std::string name);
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

    void listenerAdded(OVListenerInterface* listener) override { sendStatus(listener); }
    [[nodiscard]] std::string getBroadcasterName() const override {
        return "OVBroadcastingThread|" + myName;
    }

protected:
    // Hooks.
    virtual void Action() {}
    virtual void Cancelled() {}
    virtual void Started() {}
    virtual void Completed() {}
    virtual void StatusChanged(const std::string& /*status*/) {}
    virtual void Progress(double /*value*/, double /*maximum*/) {}
    virtual void TimeToCleanUp() {}
    virtual void Paused() {}
    virtual void Resumed() {}
    virtual void Error(const std::exception_ptr& /*error*/) {}
    // The run was asked to end (kill, Cancel) and a run that was asked for but had not begun
    // will not run.
    virtual void runEnded() {}

    // Asks for a run; during a run, for one more after it (so work handed over while a run is
    // ending is not left behind).
    void requestRun() { myThread.start(); }
    // Ends the run and joins the worker; the thread runs nothing afterwards.
    void finish() { myThread.shutdown(); }
    // Whether a progress value is worth an event: every value below kProgressSteps, otherwise
    // only multiples of maximum / kProgressSteps.
    [[nodiscard]] static bool progressWorthSending(double value, double maximum);

    bool myBusy = false;    // kept for subclasses
    bool myRunning = false; // kept for subclasses

private:
    void body();
    void endRun();
    void cleanUp();
    void SendError(std::exception_ptr error);
    void send(const char* eventName);

    const std::string myName;
    mutable std::mutex myStateLock; // guards the status and the progress
    std::string mystatus;
    double value = 0;
    double maximum = 0;
    OVThread myThread; // last: its thread runs body() on the members above
};
