/*
 * Tests for OVSchedule and OVSchedulePeriod that drive each schedule with a manual clock. Each
 * test sets accuracy, period and wake settings, advances the clock by hand and calls tick, then
 * checks when Action ran, what ComputerWasOff was told, which events were sent and what was
 * logged. TestSchedule and TestPeriod record clock readings from inside their overrides, and
 * tickUntil steps the clock in fixed increments. The two threading tests instead wait on the real
 * timer through the fixture helpers.
 */
#include "core/log.h"
#include "core/schedule.h"
#include "tests/core/queuefixtures.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

namespace {

using namespace KestrixTest;

// Keeps debug mode on for its lifetime and clears the source when destroyed. The tests that check
// logged messages create one before their LogCapture.
class DebugModeOn {
public:
    DebugModeOn() {
        OVLog::setDebugModeSource([] { return true; });
    }
    ~DebugModeOn() { OVLog::setDebugModeSource(nullptr); }
};

// A schedule on a manual clock whose test answer the test sets; it records when it fired.
class TestSchedule : public OVSchedule {
public:
    explicit TestSchedule(OVManualClock& clock) : OVSchedule("Test", clock), myClock(clock) {}

    // What GetTestResult returns. Tests set it true when the schedule should be allowed to fire.
    bool answer = false;
    std::vector<double> fired;
    // Each gap passed to ComputerWasOff, in seconds.
    std::vector<double> asleep;
    // When set, runs inside Action, so a test can re-enter the schedule while an action is in
    // progress.
    std::function<void()> duringAction;

protected:
    bool GetTestResult() override { return answer; }
    void Action() override {
        fired.push_back(myClock.now());
        if (duringAction)
            duringAction();
    }
    void ComputerWasOff(double seconds) override { asleep.push_back(seconds); }

private:
    OVManualClock& myClock;
};

// A period schedule on a manual clock that records when it fired.
class TestPeriod : public OVSchedulePeriod {
public:
    explicit TestPeriod(OVManualClock& clock) : OVSchedulePeriod("Period", clock), myClock(clock) {}
    std::vector<double> fired;

protected:
    void Action() override { fired.push_back(myClock.now()); }

private:
    OVManualClock& myClock;
};

// Ticks every `step` seconds until the clock reads `until`.
void tickUntil(OVSchedule& schedule, OVManualClock& clock, double until, double step) {
    // The clock never passes until. From 0 with step 5 and until 100, it ticks at 5, 10, …, 100,
    // twenty ticks in all. A step that does not divide the span stops short: with step 7 and until
    // 1300, the last tick is at 1295.
    while (clock.now() + step <= until) {
        clock.advance(step);
        schedule.tick();
    }
}

TEST(OVSchedule, ALongGapIsASleepOnlyForFastSchedules) {
    struct Case {
        int accuracy;
        double gap;
        bool asleep;
    };
    // The cases show the rule only by example. At accuracy 5, a 31 s gap is a sleep and 30 s is
    // not. At accuracy 20, the line lies between 35 and 41 s. At accuracy 30, even an hour is not
    // a sleep.
    const Case cases[] = {{5, 31, true},  {5, 30, false},  {20, 35, false},
                          {20, 41, true}, {30, 31, false}, {30, 3600, false}};
    for (const auto& c : cases) {
        DebugModeOn debug;
        LogCapture log;
        OVManualClock clock(1000);
        TestSchedule schedule(clock);
        // Sixty seconds of wake delay makes the expected DisableUntil 1000 + gap + 60, for example
        // 1091 for a 31 s gap.
        schedule.setWakeTriggerDelay(60);
        schedule.answer = true;
        schedule.setAccuracy(c.accuracy);
        clock.advance(c.gap);
        schedule.tick();
        EXPECT_EQ(schedule.asleep.size(), c.asleep ? 1u : 0u) << c.accuracy << "/" << c.gap;
        // Without a sleep, the passing test fires on this single tick.
        if (!c.asleep) {
            EXPECT_EQ(schedule.fired.size(), 1u);
            continue;
        }
        EXPECT_DOUBLE_EQ(schedule.asleep[0], c.gap);
        EXPECT_TRUE(schedule.fired.empty()) << "a wake-up waits its delay";
        EXPECT_EQ(schedule.DisableUntil(), std::optional<double>(1000 + c.gap + 60));
        const auto messages = log.messages();
        EXPECT_NE(std::find(messages.begin(), messages.end(),
                            "Test. Looks like the computer was asleep for around " +
                                OVVariant(c.gap).toString() + " seconds."),
                  messages.end());
    }
}

TEST(OVSchedulePeriod, FiresAtTheFirstTickAfterThePeriodThenCountsFromThere) {
    OVManualClock clock;
    TestPeriod schedule(clock);
    schedule.setAccuracy(7);
    schedule.setPeriod(600);
    EventRecorder events;
    OVEventGlobals::ListenTo(&events, &schedule);
    tickUntil(schedule, clock, 1300, 7);
    // With ticks every 7 s, 602 is the first reading at or past 600. The next period counts from
    // 602, so the second fire comes at the first tick at or past 1202, which is 1204.
    EXPECT_EQ(schedule.fired, (std::vector<double>{602, 1204}));
    ASSERT_EQ(events.named("OVScheduleTrigger").size(), 2u);
    EXPECT_EQ(events.named("OVScheduleTrigger")[0]->getNamedParameter("ScheduleName").toString(),
              "Period");
}

TEST(OVSchedulePeriod, WakeUpHandlingFollowsTheSettings) {
    enum class Mode { OffTimeCounts, OffTimeDoesNotCount, ResetOnWake };
    struct Case {
        Mode mode;
        double firstFire; // after an hour's sleep from 100 s, with a wake delay of 60 s
    };
    // Wake-up at 3700; the delay lasts until 3760.
    const Case cases[] = {{Mode::OffTimeCounts, 3760},
                          {Mode::OffTimeDoesNotCount, 100 + 500 + 3600 + 60},
                          {Mode::ResetOnWake, 3700 + 60 + 600}};
    for (const auto& c : cases) {
        OVManualClock clock;
        TestPeriod schedule(clock);
        schedule.setAccuracy(5);
        schedule.setPeriod(600);
        schedule.setWakeTriggerDelay(60);
        if (c.mode == Mode::OffTimeDoesNotCount)
            schedule.setOffTimeTriggersAction(false);
        if (c.mode == Mode::ResetOnWake)
            schedule.setResetTimerOnWake(true);
        // Ticking stops at 100, and the jump lands at 3700, with 500 s of the first period left.
        // If the sleep counts, the period is already due and fires when the delay ends at 3760. If
        // it does not count, the 500 s resume after the delay, giving 4260. Resetting starts a
        // full period after the delay, giving 4360. All three are multiples of 5, so a tick lands
        // on each.
        tickUntil(schedule, clock, 100, 5);
        clock.advance(3600);
        // This single tick sees the 3600 s gap and starts the wake delay.
        schedule.tick();
        tickUntil(schedule, clock, 5000, 5);
        ASSERT_FALSE(schedule.fired.empty());
        EXPECT_EQ(schedule.fired.front(), c.firstFire) << static_cast<int>(c.mode);
    }
}

TEST(OVSchedule, TriggerActionFiresNowOrAfterTheDelay) {
    DebugModeOn debug;
    LogCapture log;
    OVManualClock clock;
    TestSchedule schedule(clock);
    schedule.setAccuracy(5);
    EventRecorder events;
    OVEventGlobals::ListenTo(&events, &schedule);

    // A delay of 0 fires on the spot, sends one trigger event and logs before anything else.
    schedule.TriggerAction(0);
    EXPECT_EQ(schedule.fired, std::vector<double>{0});
    EXPECT_EQ(events.names(), std::vector<std::string>{"OVScheduleTrigger"});
    EXPECT_EQ(log.messages().front(), "Triggering Test");

    schedule.fired.clear();
    // A delay of 90 only schedules the test. The log line carries the delay in its text, so only
    // its opening is compared.
    schedule.TriggerAction(90);
    EXPECT_TRUE(schedule.fired.empty());
    EXPECT_EQ(log.messages().back().rfind("Going to test the Test schedule after ", 0), 0u);
    // The test now passes, yet the first fire is at 90 rather than at the 5 s tick, so the delay
    // holds the test off until then.
    schedule.answer = true;
    tickUntil(schedule, clock, 100, 5);
    ASSERT_FALSE(schedule.fired.empty());
    EXPECT_EQ(schedule.fired.front(), 90);
}

TEST(OVSchedule, ATickInsideTheActionIsSkipped) {
    OVManualClock clock;
    TestSchedule schedule(clock);
    schedule.answer = true;
    // The nested tick sees a passing test and 5 more seconds, yet must not fire again while Action
    // is running.
    schedule.duringAction = [&] {
        clock.advance(5);
        schedule.tick(); // as if the action had run the event loop
    };
    clock.advance(5);
    schedule.tick();
    EXPECT_EQ(schedule.fired.size(), 1u);
    schedule.duringAction = nullptr;
    clock.advance(5);
    schedule.tick();
    // Once the action has returned, ticks fire as before.
    EXPECT_EQ(schedule.fired.size(), 2u);
}

// Until a positive accuracy is set the timer stays off, however the schedule is switched on; a
// period of 0 would otherwise fire on every turn of the event loop.
TEST(OVSchedule, NothingTicksUntilAPositiveAccuracyIsSet) {
    // Each case switches the schedule on in a different way, and none may start the timer.
    const std::pair<const char*, std::function<void(OVSchedule&)>> cases[] = {
        {"enabled first", [](OVSchedule& schedule) { schedule.setEnabled(true); }},
        {"accuracy 0", [](OVSchedule& schedule) { schedule.setAccuracy(0); }},
        {"accuracy -1", [](OVSchedule& schedule) { schedule.setAccuracy(-1); }},
        {"accuracy 0, then enabled",
         [](OVSchedule& schedule) {
             schedule.setAccuracy(0);
             schedule.setEnabled(true);
         }},
    };
    for (const auto& [name, switchOn] : cases) {
        OVManualClock clock;
        TestPeriod schedule(clock);
        switchOn(schedule);
        // Gives a running timer the chance to fire before the checks.
        spinBriefly();
        EXPECT_FALSE(schedule.enabled()) << name;
        EXPECT_TRUE(schedule.fired.empty()) << name << ": fired " << schedule.fired.size();
    }
}

// Accuracy and enabling may come from any thread; the timer follows them on its own thread.
TEST(OVSchedule, AccuracyAndEnablingFromAnotherThreadReachTheTimer) {
    OVManualClock clock;
    TestPeriod schedule(clock);
    // The join ensures the other thread's call has returned before the check, and a positive
    // accuracy alone switches the schedule on.
    std::thread([&] { schedule.setAccuracy(1); }).join();
    EXPECT_TRUE(schedule.enabled());
    ASSERT_TRUE(spinUntil([&] { return !schedule.fired.empty(); }, std::chrono::seconds(5)))
        << "the timer never started";

    std::thread([&] { schedule.setEnabled(false); }).join();
    spinBriefly();
    EXPECT_FALSE(schedule.enabled());
    const std::size_t before = schedule.fired.size();
    // 1.5 s with no new fire shows the timer itself stopped, not just the flag.
    EXPECT_FALSE(
        spinUntil([&] { return schedule.fired.size() > before; }, std::chrono::milliseconds(1500)))
        << "the timer was not stopped";
}

TEST(OVSchedule, AccuracyStartsTheTimerAndNothingHappensBefore) {
    OVManualClock clock;
    TestSchedule schedule(clock);
    EXPECT_FALSE(schedule.enabled());
    // A positive accuracy enables the schedule without any call to setEnabled.
    schedule.setAccuracy(30);
    EXPECT_TRUE(schedule.enabled());
    schedule.setEnabled(false);
    EXPECT_FALSE(schedule.enabled());
    // Default-built schedules take their name from the class.
    EXPECT_EQ(OVSchedulePeriod().name(), "Untitled OVSchedulePeriod");
    EXPECT_EQ(OVSchedule().name(), "Untitled OVSchedule");
}

} // namespace
