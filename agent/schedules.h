// Agent layer: the agent's three schedules. The filter schedule fetches (and so filters) the
// mail of every account every "AutoFilterPeriod" × "AutoFilterUnits" seconds while "AutoFilter"
// is on; the trash schedules empty old mail from the trash hourly and trash the mail whose
// trash date has passed every two hours. Their work on the stored mail runs as items of the
// filtering queue.
//
// The schedules are made and used on the main thread; their timers start ticking from their
// constructors.
#pragma once

#include "agent/networkstate.h"
#include "core/schedule.h"

#include <QTimer>
#include <string>

class AgentModule;

// A period schedule of the agent. A disabled schedule's timer does not tick; a tick that comes
// all the same (the timer is stopped on its own thread, a moment after the schedule was
// switched off) tests nothing.
class KXAgentSchedule : public OVSchedulePeriod {
public:
    struct Timing {
        int accuracy;      // seconds between ticks
        int period;        // seconds between actions
        int wakeDelay;     // seconds to wait after the computer slept
        bool asleepCounts; // whether time asleep counts towards the period
    };

protected:
    KXAgentSchedule(std::string name, const Timing& timing, OVClock& clock);
    [[nodiscard]] bool GetTestResult() override;
};

class KXFilterSchedule final : public KXAgentSchedule {
public:
    static constexpr Timing kTiming{
        .accuracy = 15, .period = 600, .wakeDelay = 20, .asleepCounts = true};
    // With "FilterOnLaunch", the fetch after the launch comes this long after the schedule was
    // made.
    static constexpr int kLaunchFetchDelayMilliseconds = 5000;
    static constexpr const char* kNoConnection =
        "Time to filter mail, but there is no internet connection. If you want to try to force a "
        "connection, you can turn off the 'don't connect' option in the Schedule preferences.";

    KXFilterSchedule(AgentModule& module, NetworkState::Probe networkUp,
                     OVClock& clock = OVSystemClock::instance());

    // Reads the period and whether the schedule is on from the settings again.
    void configure();

protected:
    // Fetches, unless a fetch is going already or there is no network and the user does not
    // want a connection forced.
    void Action() override;

private:
    AgentModule& myModule;
    const NetworkState::Probe myNetworkUp;
    QTimer myLaunchFetch;
};

class KXTrashEmptySchedule final : public KXAgentSchedule {
public:
    static constexpr Timing kTiming{
        .accuracy = 300, .period = 3600, .wakeDelay = 0, .asleepCounts = false};

    explicit KXTrashEmptySchedule(OVClock& clock = OVSystemClock::instance());

protected:
    // With "AutoEmptyTrash", queues the deletion of the trash older than the retention.
    void Action() override;
};

class DelayedTrasherSchedule final : public KXAgentSchedule {
public:
    static constexpr Timing kTiming{
        .accuracy = 300, .period = 7200, .wakeDelay = 0, .asleepCounts = false};

    explicit DelayedTrasherSchedule(OVClock& clock = OVSystemClock::instance());

protected:
    // Queues the trashing of the mail whose trash date has passed.
    void Action() override;
};
