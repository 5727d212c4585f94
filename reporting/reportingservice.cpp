// Reporting layer: the reporting service of the agent.
#include "reporting/reportingservice.h"

#include "reporting/reportlinks.h"

namespace {

// Any sent and failed hooks the caller passed are overwritten, so every message outcome goes to
// ReportLinks, which changes nothing for ids that are no report.
OutgoingMail::Hooks settlingReports(OutgoingMail::Hooks hooks) {
    hooks.sent = [](std::int64_t id) { ReportLinks::registered()->reportSent(id); };
    hooks.failed = [](std::int64_t id) { ReportLinks::registered()->reportFailed(id); };
    return hooks;
}

} // namespace

ReportingService::ReportingService(OutgoingMail::Hooks hooks, OutgoingTiming timing, OVClock& clock)
    : myOutgoing(settlingReports(std::move(hooks)), std::move(timing), clock),
      myRevenge([this](std::int64_t id) { myOutgoing.addMessage(id); }),
      mySchedule(myRevenge, clock) {}

void ReportingService::start() {
    myOutgoing.queueWaitingMessages();
}
