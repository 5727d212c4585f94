/*
 * Drives periodic checks from a QTimer that fires every accuracy seconds while enabled. Each tick
 * measures the time since the previous tick to detect sleep and honours a delay window. It then
 * asks GetTestResult whether to call TriggerAction, which broadcasts an OVScheduleTrigger event
 * and runs Action. OVSchedulePeriod's test fires once Period seconds have passed since its last
 * action, and it moves that mark after a sleep. Settings are kept under myLock and period state
 * under myPeriodLock. Timer changes go through OVTimerControl::update with applyTimerState.
 */
#include "core/schedule.h"

#include "core/log.h"
#include "core/scopeexit.h"
#include "core/timercontrol.h"

// ---------------------------------------------------------------------------------------------
// OVSchedule

OVSchedule::OVSchedule(std::string name, OVClock& clock)
    : myName(std::move(name)), myClock(clock), myLastAccuracyCheck(clock.now()) {
    OVEventGlobals::startBroadcasting(this);
    // The lambda's context object is the timer, so the connection ends with the timer.
    QObject::connect(&myTimer, &QTimer::timeout, &myTimer, [this] { tick(); });
}

OVSchedule::~OVSchedule() {
    OVEventGlobals::stopBroadcasting(this, false);
}

// Setting an accuracy also enables the schedule.
void OVSchedule::setAccuracy(int seconds) {
    {
        std::lock_guard guard(myLock);
        myAccuracy = seconds;
        myEnabled = true;
    }
    OVTimerControl::update(myTimer, [this] { applyTimerState(); });
}

int OVSchedule::accuracy() const {
    std::lock_guard guard(myLock);
    return myAccuracy;
}

void OVSchedule::setWakeTriggerDelay(int seconds) {
    std::lock_guard guard(myLock);
    myWakeTriggerDelay = seconds;
}

int OVSchedule::wakeTriggerDelay() const {
    std::lock_guard guard(myLock);
    return myWakeTriggerDelay;
}

void OVSchedule::setEnabled(bool enabled) {
    {
        std::lock_guard guard(myLock);
        myEnabled = enabled;
    }
    OVTimerControl::update(myTimer, [this] { applyTimerState(); });
}

bool OVSchedule::enabled() const {
    std::lock_guard guard(myLock);
    // Reports true only when an accuracy above zero is also set.
    return myEnabled && myAccuracy > 0;
}

void OVSchedule::applyTimerState() {
    int interval = 0;
    {
        std::lock_guard guard(myLock);
        // An accuracy of 5 gives a 5000 ms interval.
        if (myEnabled && myAccuracy > 0)
            interval = myAccuracy * 1000;
    }
    if (interval == 0)
        myTimer.stop();
    else if (!myTimer.isActive() || myTimer.interval() != interval)
        myTimer.start(interval);
}

void OVSchedule::TriggerAction() {
    OVLog::AddDebugEntry("Triggering " + myName);
    broadcast();
    Action();
}

// A non-zero delay does not trigger anything; it only opens a delay window. After the window, a
// tick still runs GetTestResult before acting.
void OVSchedule::TriggerAction(int delaySeconds) {
    if (delaySeconds == 0)
        TriggerAction();
    else
        SetDelay(delaySeconds);
}

void OVSchedule::SetDelay(int seconds) {
    // A later SetDelay replaces the earlier window.
    const double until = now() + seconds;
    {
        std::lock_guard guard(myLock);
        myDisableUntil = until;
    }
    OVLog::AddDebugEntry(
        "Going to test the " + myName + " schedule after " +
        myClock.dateTimeAt(until).toString(QStringLiteral("HH:mm:ss")).toStdString());
}

void OVSchedule::broadcast() {
    auto event = std::make_shared<OVEvent>("OVScheduleTrigger");
    event->addNamedParameter("ScheduleName", myName);
    OVEventGlobals::broadcastEvent(this, event);
}

std::optional<double> OVSchedule::DisableUntil() const {
    std::lock_guard guard(myLock);
    return myDisableUntil;
}

void OVSchedule::tick() {
    // A tick that arrives while another is running is skipped, not queued.
    if (myTicking.exchange(true))
        return;
    OVScopeExit release([this] { myTicking = false; });
    try {
        runTick();
    } catch (...) {
        // A tick is a unit of work: its error is logged and the schedule goes on.
        OVLog::process(std::current_exception(), myName + ".tick", false);
    }
}

void OVSchedule::runTick() {
    const double time = now();
    double elapsed = 0;
    bool asleep = false;
    int wakeDelay = 0;
    {
        std::lock_guard guard(myLock);
        // The mark moves before the delay check, so a gap that ends inside a delay window is not
        // seen as sleep.
        elapsed = time - myLastAccuracyCheck;
        myLastAccuracyCheck = time;
        if (myDisableUntil) {
            if (time < *myDisableUntil)
                return;
            myDisableUntil.reset();
        }
        // Elapsed must exceed both kSleepGapSeconds and twice the accuracy, and the accuracy must
        // itself be below kSleepGapSeconds. With accuracy 10, a 25-second gap passes the doubling
        // test (25 > 20), but it counts as sleep only if it also exceeds kSleepGapSeconds.
        asleep = elapsed > kSleepGapSeconds && myAccuracy < kSleepGapSeconds &&
                 elapsed > 2.0 * myAccuracy;
        wakeDelay = myWakeTriggerDelay;
    }
    if (asleep) {
        ComputerWasOff(elapsed);
        OVLog::AddDebugEntry(myName + ". Looks like the computer was asleep for around " +
                             OVVariant(elapsed).toString() + " seconds.");
        // After a sleep, this tick runs no test; the schedule waits out the wake delay first.
        SetDelay(wakeDelay);
        return;
    }
    if (GetTestResult())
        TriggerAction();
}

// ---------------------------------------------------------------------------------------------
// OVSchedulePeriod

OVSchedulePeriod::OVSchedulePeriod(std::string name, OVClock& clock)
    : OVSchedule(std::move(name), clock), myLastAction(clock.now()) {}

int OVSchedulePeriod::Period() const {
    std::lock_guard guard(myPeriodLock);
    return myPeriod;
}

void OVSchedulePeriod::setPeriod(int seconds) {
    std::lock_guard guard(myPeriodLock);
    myPeriod = seconds;
}

void OVSchedulePeriod::setResetTimerOnWake(bool reset) {
    std::lock_guard guard(myPeriodLock);
    myResetOnWake = reset;
    // Resetting on wake excludes counting the time the computer was off.
    if (reset)
        myOffTimeTriggersAction = false;
}

void OVSchedulePeriod::setOffTimeTriggersAction(bool counts) {
    std::lock_guard guard(myPeriodLock);
    myOffTimeTriggersAction = counts;
}

void OVSchedulePeriod::Restart() {
    const double time = now();
    std::lock_guard guard(myPeriodLock);
    myLastAction = time;
}

double OVSchedulePeriod::lastAction() const {
    std::lock_guard guard(myPeriodLock);
    return myLastAction;
}

bool OVSchedulePeriod::GetTestResult() {
    const double time = now();
    std::lock_guard guard(myPeriodLock);
    // With period 60 and the last action at 100, a test at 159 gives 59 < 60 and fails. A test at
    // 160 fires and moves the mark to 160.
    if (time - myLastAction < myPeriod)
        return false;
    myLastAction = time;
    return true;
}

void OVSchedulePeriod::ComputerWasOff(double secondsAsleep) {
    const double time = now();
    const int wakeDelay = wakeTriggerDelay();
    std::lock_guard guard(myPeriodLock);
    // With period 60, mark 0, 300 seconds asleep, delay 30 and waking at 310: a reset sets the
    // mark to 340, so it fires at 400. Shifting sets it to 330, so it fires at 390. With neither,
    // the mark stays at 0, so the first test after the window ends at 340 fires.
    if (myResetOnWake)
        myLastAction = time + wakeDelay;
    else if (!myOffTimeTriggersAction)
        myLastAction += secondsAsleep + wakeDelay;
}
