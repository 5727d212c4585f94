// Reporting layer: spam reporting and outgoing mail as the agent runs them: the outgoing mail,
// whose outcomes settle the reports (ReportLinks), the report runs that store their report
// messages and hand them to it, the automatic run's schedule, and the queue of the desktop
// program's send requests. Made on the main thread at the agent's start.
#pragma once

#include "reporting/outgoingmail.h"
#include "reporting/revengeprocessing.h"
#include "reporting/sendmailqueue.h"

class ReportingService {
public:
    // hooks.sent and hooks.failed are the service's own; the others are passed on.
    explicit ReportingService(OutgoingMail::Hooks hooks = {}, OutgoingTiming timing = {},
                              OVClock& clock = OVSystemClock::instance());

    // Sends the messages still waiting in folder 22 from an earlier run.
    void start();

    [[nodiscard]] OutgoingMail& outgoing() { return myOutgoing; }
    [[nodiscard]] RevengeProcessing& revenge() { return myRevenge; }
    [[nodiscard]] AutoRevengeSchedule& schedule() { return mySchedule; }
    [[nodiscard]] SendMailQueue& sendQueue() { return mySendQueue; }

private:
    OutgoingMail myOutgoing;
    RevengeProcessing myRevenge;
    AutoRevengeSchedule mySchedule;
    SendMailQueue mySendQueue; // last: its thread stops before the rest goes
};
