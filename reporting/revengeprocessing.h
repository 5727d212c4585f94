// Reporting layer: reports of spam to the reporting authorities, on request (a list of message
// ids from the desktop program) and every three minutes for the spam in the trash when the
// setting "autoRevenge" is on.
//
// takeRevengeOn reads the enabled authorities once, skips every id that is not a spam message
// (or has reports under way), enters the planned reports in ReportLinks and queues one item per
// message and kind of authority on two synchronous queues, which run them on this (the main)
// thread one per turn of the event loop: the external queue first, then the mail queue.
#pragma once

#include "core/queuerunners.h"
#include "core/schedule.h"
#include "reporting/externalreporter.h"
#include "reporting/revengeitems.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

class RevengeProcessing {
public:
    // The automatic run: the trash (folder 2), statuses 7 to 10, at most 100 messages.
    static constexpr int kAutoFolder = 2;
    static constexpr int kAutoLowestStatus = 7;
    static constexpr int kAutoHighestStatus = 10;
    static constexpr int kAutoLimit = 100;

    // send hands a stored report message to the outgoing mail.
    explicit RevengeProcessing(
        std::function<void(std::int64_t reportID)> send,
        std::chrono::milliseconds reporterTimeout = ExternalReporter::kTimeout);

    // ids: message ids separated by blanks.
    void takeRevengeOn(std::string_view ids, bool automatic);
    // Reports the spam of the trash that has no report under way.
    void takeAutoRevenge();
    // The ids the automatic run takes now.
    [[nodiscard]] std::vector<std::int64_t> autoRevengeCandidates() const;

    [[nodiscard]] QueueSynchronous& reportingQueue() { return myReportingQueue; }
    [[nodiscard]] QueueSynchronous& externalRevengeQueue() { return myExternalQueue; }
    [[nodiscard]] ExternalReporter& reporter() { return myReporter; }

private:
    std::function<void(std::int64_t)> mySend;
    ExternalReporter myReporter;
    QueueSynchronous myReportingQueue{"SMTPReportingQueue"};
    QueueSynchronous myExternalQueue{"ExternalRevengeQueue"};
};

// Runs the automatic reports every 180 seconds (tested every 15) while "autoRevenge" is on, and
// follows the setting as the user changes it.
class AutoRevengeSchedule : public OVSchedulePeriod, public OVListenerInterface {
public:
    static constexpr int kPeriodSeconds = 180;
    static constexpr int kAccuracySeconds = 15;

    explicit AutoRevengeSchedule(RevengeProcessing& processing,
                                 OVClock& clock = OVSystemClock::instance());
    ~AutoRevengeSchedule() override;

    // Enabled exactly when "autoRevenge" is true.
    void configure();
    void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* broadcaster) override;

protected:
    void Action() override;

private:
    [[nodiscard]] static bool settingOn();

    RevengeProcessing& myProcessing;
};
