// Core layer: schedules. A schedule is a repeating timer that wakes every few seconds (its
// accuracy), asks GetTestResult whether it is time, and when it is broadcasts
// "OVScheduleTrigger" and runs Action. Every tick also measures the gap since the previous
// one: a gap much longer than the accuracy means the computer slept, and the schedule then
// waits its wake delay before testing again, so that it does not fire before the network is
// back.
//
// Ticks run on the thread that made the schedule (the main thread) and never overlap: a tick
// that comes while another is still inside its action (which may run the event loop) is
// skipped. The other operations may be called from any thread; one lock guards the state and
// is not held while hooks, listeners or the action run. The timer itself is only touched on its
// own thread: accuracy and enabling change the state and hand the timer over to that thread. Time
// comes from an OVClock that keeps counting while the computer sleeps; tests pass a manual clock
// and call tick() themselves.
#pragma once

#include "core/clock.h"
#include "core/events.h"

#include <QTimer>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

class OVSchedule : public OVBroadcasterInterface {
public:
    // A gap longer than this (and than twice the accuracy) means the computer slept; only
    // schedules that tick faster than this can tell.
    static constexpr double kSleepGapSeconds = 30;

    explicit OVSchedule(std::string name = "Untitled OVSchedule",
                        OVClock& clock = OVSystemClock::instance());
    ~OVSchedule() override;
    OVSchedule(const OVSchedule&) = delete;
    OVSchedule& operator=(const OVSchedule&) = delete;

    // Starts ticking every `seconds`; the schedule does nothing until this is set to a positive
    // number of seconds.
    void setAccuracy(int seconds);
    [[nodiscard]] int accuracy() const;
    void setWakeTriggerDelay(int seconds);
    [[nodiscard]] int wakeTriggerDelay() const;
    // Ticking (repeating) or off; ticking only once an accuracy is set.
    void setEnabled(bool enabled);
    [[nodiscard]] bool enabled() const;

    // Fires now.
    void TriggerAction();
    // Fires now when the delay is 0; otherwise tests again once the delay has passed.
    void TriggerAction(int delaySeconds);
    // No tick tests anything until `seconds` from now.
    void SetDelay(int seconds);
    // Broadcasts "OVScheduleTrigger" with "ScheduleName".
    void broadcast();
    // One tick; the timer calls it.
    void tick();

    // The clock reading before which ticks do nothing; empty when not delayed.
    [[nodiscard]] std::optional<double> DisableUntil() const;
    [[nodiscard]] const std::string& name() const noexcept { return myName; }
    [[nodiscard]] std::string getBroadcasterName() const override { return myName; }

protected:
    // Hooks: is it time? do the work; the computer slept this many seconds.
    [[nodiscard]] virtual bool GetTestResult() { return false; }
    virtual void Action() {}
    virtual void ComputerWasOff(double /*secondsAsleep*/) {}

    [[nodiscard]] double now() const { return myClock.now(); }

    int myCreationTriggerDelay = 0; // kept for subclasses

private:
    void runTick();
    // On the timer's thread: makes the timer follow the accuracy and the enabled flag.
    void applyTimerState();

    const std::string myName;
    OVClock& myClock;
    mutable std::mutex myLock; // guards the fields below it
    int myAccuracy = 0;
    bool myEnabled = false;
    double myLastAccuracyCheck;
    int myWakeTriggerDelay = 0;
    std::optional<double> myDisableUntil;
    std::atomic<bool> myTicking{false}; // the one-slot semaphore of a tick
    QTimer myTimer;
};

// Fires every fixed number of seconds.
class OVSchedulePeriod : public OVSchedule {
public:
    explicit OVSchedulePeriod(std::string name = "Untitled OVSchedulePeriod",
                              OVClock& clock = OVSystemClock::instance());

    [[nodiscard]] int Period() const;
    void setPeriod(int seconds);
    // After a sleep, count the period again from the wake-up (plus the wake delay). Setting it
    // also stops the time asleep from counting.
    void setResetTimerOnWake(bool reset);
    // Whether time spent asleep counts towards the period (initially true).
    void setOffTimeTriggersAction(bool counts);
    // Counts the period from now.
    void Restart();
    [[nodiscard]] double lastAction() const;

protected:
    [[nodiscard]] bool GetTestResult() override;
    void ComputerWasOff(double secondsAsleep) override;

private:
    mutable std::mutex myPeriodLock; // guards the fields below it
    int myPeriod = 0;
    double myLastAction;
    bool myResetOnWake = false;
    bool myOffTimeTriggersAction = true;
};
