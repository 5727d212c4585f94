// Agent layer: the agent's three schedules, each made on first request, and the switch that
// the account watcher turns off while mail comes in and on again after. Main thread only.
#pragma once

#include "agent/networkstate.h"
#include "agent/schedules.h"

#include <memory>

class AgentModule;

class AgentSchedules {
public:
    AgentSchedules(AgentModule& module, NetworkState::Probe networkUp,
                   OVClock& clock = OVSystemClock::instance());

    [[nodiscard]] KXFilterSchedule& filterer();
    [[nodiscard]] KXTrashEmptySchedule& trasher();
    [[nodiscard]] DelayedTrasherSchedule& delayedTrasher();
    // The filter schedule, then the trash-emptying schedule, then the delayed trasher.
    void createAllSchedules();

    // Off: every schedule stops, the automatic reports' too. On: the trash schedules run again,
    // and the filter schedule and the automatic reports follow the settings again.
    void setSchedulesOn(bool on);

private:
    AgentModule& myModule;
    const NetworkState::Probe myNetworkUp;
    OVClock& myClock;
    std::unique_ptr<KXFilterSchedule> myFilterer;
    std::unique_ptr<KXTrashEmptySchedule> myTrasher;
    std::unique_ptr<DelayedTrasherSchedule> myDelayedTrasher;
};
