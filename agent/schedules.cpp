/*
 * Defines the agent's three periodic schedules on top of OVSchedulePeriod, each built from a
 * Timing and a clock. KXAgentSchedule applies the timing and lets the base test count only while
 * the schedule is enabled. The filter schedule reads its period and on/off state in configure(),
 * which runs at construction and again when the client reloads a schedule key. Trash emptying and
 * delayed trashing do no work themselves: they queue items on the filtering queue, so that work
 * runs between messages.
 */
#include "agent/schedules.h"

#include "agent/agentmodule.h"
#include "agent/agentsettings.h"
#include "agent/queueitems.h"
#include "core/log.h"
#include "filter/filteringqueue.h"
#include "model/settings.h"

#include <string>

namespace {

// The first-run values, which also stand in for keys that have no row.
constexpr int kFilterCount = 10;
// The default filtering period is kFilterCount × kFilterUnit: 10 × 60 = 600 seconds.
constexpr int kFilterUnit = 60;
constexpr int kTrashCount = 2;
// The default trash retention is 2 × 604800 = 1209600 seconds, two weeks.
constexpr int kTrashUnit = 604800;

// The raw setting text, used only to quote an unusable period in a log warning.
std::string asText(const char* key) {
    return AgentSettings::value(key, {}).toString();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// KXAgentSchedule

KXAgentSchedule::KXAgentSchedule(std::string name, const Timing& timing, OVClock& clock)
    : OVSchedulePeriod(std::move(name), clock) {
    setOffTimeTriggersAction(timing.asleepCounts);
    setWakeTriggerDelay(timing.wakeDelay);
    setPeriod(timing.period);
    setAccuracy(timing.accuracy);
}

bool KXAgentSchedule::GetTestResult() {
    // enabled() is checked first, so a disabled schedule never reports itself due, and the base
    // test is not consulted then.
    return enabled() && OVSchedulePeriod::GetTestResult();
}

// ---------------------------------------------------------------------------------------------
// KXFilterSchedule

KXFilterSchedule::KXFilterSchedule(AgentModule& module, NetworkState::Probe networkUp,
                                   OVClock& clock)
    : KXAgentSchedule("Filtering Schedule", kTiming, clock), myModule(module),
      myNetworkUp(std::move(networkUp)) {
    // Period and enabled state are read from the settings before the launch timer can trigger
    // anything.
    configure();
    if (AgentSettings::flag(SettingsKeys::FilterOnLaunch, false)) {
        myLaunchFetch.setSingleShot(true);
        // The timer itself is the connection's context, so the lambda capturing this is
        // disconnected along with the schedule.
        QObject::connect(&myLaunchFetch, &QTimer::timeout, &myLaunchFetch,
                         [this] { TriggerAction(); });
        myLaunchFetch.start(kLaunchFetchDelayMilliseconds);
    }
}

void KXFilterSchedule::configure() {
    // seconds() yields nothing when the count and unit do not form a period. A warning then quotes
    // the raw settings, and kTiming.period is used instead.
    const auto period = AgentSettings::seconds(SettingsKeys::AutoFilterPeriod, kFilterCount,
                                               SettingsKeys::AutoFilterUnits, kFilterUnit);
    if (!period)
        OVLog::AddLogEntry(
            OVLog::fillintheBlanks(
                "The filtering period of \\1 x \\2 seconds is not a period; mail is "
                "filtered every \\3 seconds instead.",
                {asText(SettingsKeys::AutoFilterPeriod), asText(SettingsKeys::AutoFilterUnits),
                 std::to_string(kTiming.period)}),
            OVException::Warning);
    setPeriod(period.value_or(kTiming.period));
    // Automatic filtering stays off unless the AutoFilter flag is set; the period is updated
    // either way.
    setEnabled(AgentSettings::flag(SettingsKeys::AutoFilter, false));
}

void KXFilterSchedule::Action() {
    // Starting again would only turn the running fetch into one the user did not ask for.
    if (myModule.isFetching()) {
        OVLog::AddDebugEntry("Time to filter mail, but the mail is being fetched already.");
        return;
    }
    // Skipped only when the network is down and the user has asked not to connect automatically;
    // otherwise the fetch starts.
    if (!myNetworkUp() && AgentSettings::flag(SettingsKeys::DontAutoConnect, false)) {
        OVLog::AddDebugEntry(kNoConnection);
        return;
    }
    // Without a network the attempt may bring a connection up.
    myModule.startFetching(true, false);
}

// ---------------------------------------------------------------------------------------------
// KXTrashEmptySchedule

KXTrashEmptySchedule::KXTrashEmptySchedule(OVClock& clock)
    : KXAgentSchedule("Trash Emptying Schedule", kTiming, clock) {}

void KXTrashEmptySchedule::Action() {
    // The flag is read afresh at each firing, so a change takes effect at the next firing without
    // reconfiguring.
    if (!AgentSettings::flag(SettingsKeys::AutoEmptyTrash, false))
        return;
    const auto retention = AgentSettings::seconds(SettingsKeys::AutoEmptyTrashPeriod, kTrashCount,
                                                  SettingsKeys::AutoEmptyTrashUnits, kTrashUnit);
    // A cut-off in the future would delete the whole trash: nothing is deleted instead.
    if (!retention) {
        OVLog::AddLogEntry(
            OVLog::fillintheBlanks("The trash is not emptied: keeping mail in the trash for \\1 x "
                                   "\\2 seconds is not a period.",
                                   {asText(SettingsKeys::AutoEmptyTrashPeriod),
                                    asText(SettingsKeys::AutoEmptyTrashUnits)}),
            OVException::Warning);
        return;
    }
    // Only the deletion is queued; it runs later on the filtering queue, with the retention fixed
    // at the value read now.
    FilteringObjects::queue().Add(std::make_shared<TrashDecomposer>(*retention));
}

// ---------------------------------------------------------------------------------------------
// DelayedTrasherSchedule

DelayedTrasherSchedule::DelayedTrasherSchedule(OVClock& clock)
    : KXAgentSchedule("Delayed Trash Schedule", kTiming, clock) {}

void DelayedTrasherSchedule::Action() {
    // Each firing queues a new MarkedMailTrasher; this schedule checks no setting.
    FilteringObjects::queue().Add(std::make_shared<MarkedMailTrasher>());
}
