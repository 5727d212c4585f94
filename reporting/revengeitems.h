// Reporting layer: the queue items that report one spam message. SMTPReportingItem stores one
// report message per mail authority in folder 22 and hands it to the outgoing mail;
// ExternalRevengeItem reports to the programs on this computer (SpamX, the external reporter).
// Neither sets the message's status itself: ReportLinks does, once every report reached its
// authority.
//
// A message that is no longer spam when its item runs is skipped and keeps its status. A
// failure that would repeat for every message of a run (no outgoing account, no SpamX folder, no
// reporting program, an authority's address that cannot be used) is logged once per run.
#pragma once

#include "core/log.h"
#include "filter/processingmessage.h"
#include "reporting/revenge.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class ExternalReporter;

// What the items of one report run share.
class RevengeRun {
public:
    struct Services {
        // Hands a stored report message (its record id) to the outgoing mail.
        std::function<void(std::int64_t reportID)> send;
        // Runs the outside reporting program; null: none can run.
        ExternalReporter* reporter = nullptr;
    };

    RevengeRun(bool automatic, Services services)
        : myAutomatic(automatic), myServices(std::move(services)) {}

    [[nodiscard]] bool automatic() const noexcept { return myAutomatic; }
    [[nodiscard]] const Services& services() const noexcept { return myServices; }
    // Logs the text the first time the key is given in this run.
    void warnOnce(const std::string& key, const std::string& text,
                  int level = OVException::Warning);

private:
    const bool myAutomatic;
    const Services myServices;
    std::mutex myLock;
    std::set<std::string> myWarned;
};
using RevengeRunPtr = std::shared_ptr<RevengeRun>;

// The part both items share: the message, its authorities and the run.
class RevengeItem : public ProcessingMessage {
public:
    RevengeItem(std::int64_t id, std::vector<RevengeDestination> destinations, RevengeRunPtr run)
        : ProcessingMessage(id), myDestinations(std::move(destinations)), myRun(std::move(run)) {}

    [[nodiscard]] const std::vector<RevengeDestination>& destinations() const {
        return myDestinations;
    }

protected:
    void OnProcessInQueue() final;
    [[nodiscard]] std::string getItemDescription() const override;
    // Reports the spam to every authority of the item.
    virtual void Process(EmailRecordCore& spam) = 0;
    // The message is not spam: no report is made.
    void forgetAll() const;
    // The report could not be made this time (the message keeps its status).
    void fail(const RevengeDestination& destination) const;
    void failAll() const;

    std::vector<RevengeDestination> myDestinations;
    RevengeRunPtr myRun;
};

class SMTPReportingItem : public RevengeItem {
public:
    using RevengeItem::RevengeItem;

    static constexpr const char* kNoServers = "SMTPReportingItem: no servers configured";

protected:
    void Process(EmailRecordCore& spam) override;

private:
    void report(EmailRecordCore& spam, const RevengeDestination& destination, std::int64_t account,
                const std::string& user);
};

class ExternalRevengeItem : public RevengeItem {
public:
    using RevengeItem::RevengeItem;

protected:
    void Process(EmailRecordCore& spam) override;

private:
    void reportToSpamX(EmailRecordCore& spam, const RevengeDestination& destination);
    void reportToProgram(EmailRecordCore& spam, const RevengeDestination& destination);
    void done(const RevengeDestination& destination) const;
};
