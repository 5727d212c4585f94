/*
 * Holds the agent's three schedules, each built by its accessor on its first call. Because of
 * that, setSchedulesOn works even before createAllSchedules has run. Only the filter schedule
 * needs the module and the network probe; the trash schedules need only the clock.
 */
#include "agent/agentschedules.h"

#include "agent/agentmodule.h"

AgentSchedules::AgentSchedules(AgentModule& module, NetworkState::Probe networkUp, OVClock& clock)
    : myModule(module), myNetworkUp(std::move(networkUp)), myClock(clock) {}

KXFilterSchedule& AgentSchedules::filterer() {
    if (!myFilterer)
        myFilterer = std::make_unique<KXFilterSchedule>(myModule, myNetworkUp, myClock);
    return *myFilterer;
}

KXTrashEmptySchedule& AgentSchedules::trasher() {
    if (!myTrasher)
        myTrasher = std::make_unique<KXTrashEmptySchedule>(myClock);
    return *myTrasher;
}

DelayedTrasherSchedule& AgentSchedules::delayedTrasher() {
    if (!myDelayedTrasher)
        myDelayedTrasher = std::make_unique<DelayedTrasherSchedule>(myClock);
    return *myDelayedTrasher;
}

void AgentSchedules::createAllSchedules() {
    (void)filterer();
    (void)trasher();
    (void)delayedTrasher();
}

// Off disables all four directly. On enables only the trash schedules; the filter and report
// schedules are reconfigured instead, so they come back only if their settings allow it.
void AgentSchedules::setSchedulesOn(bool on) {
    trasher().setEnabled(on);
    delayedTrasher().setEnabled(on);
    // Null until the launch has made reporting, or when the launch failed before that step; the
    // report schedule is then skipped both ways.
    ReportingService* reporting = myModule.reporting();
    if (on) {
        filterer().configure();
        if (reporting)
            reporting->schedule().configure();
    } else {
        filterer().setEnabled(false);
        if (reporting)
            reporting->schedule().setEnabled(false);
    }
}
