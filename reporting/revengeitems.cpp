// Reporting layer: the items that report one spam message.
#include "reporting/revengeitems.h"

#include "core/date.h"
#include "model/coremodels.h"
#include "model/emailtable.h"
#include "model/messagetypes.h"
#include "model/settings.h"
#include "reporting/externalreporter.h"
#include "reporting/reportforms.h"
#include "reporting/reportlinks.h"
#include "reporting/spamx.h"
#include "reporting/useraddress.h"
#include "retrieval/accountmodels.h"

// --- RevengeRun ---------------------------------------------------------------------------

void RevengeRun::warnOnce(const std::string& key, const std::string& text, int level) {
    {
        // The lock covers only the set; the log entry is written after it is released.
        std::lock_guard guard(myLock);
        // insert reports false for a key seen before, so each key is logged once per run. For
        // example, ten items with no outgoing account give one entry.
        if (!myWarned.insert(key).second)
            return;
    }
    OVLog::AddLogEntry(text, level);
}

// --- RevengeItem --------------------------------------------------------------------------

void RevengeItem::OnProcessInQueue() {
    // The record is read again when the item runs, since its status may have changed after it was
    // queued.
    const EmailRecordCorePtr spam = record();
    if (!spam || !MessageTypes::TypeIsSpam(spam->Status())) {
        OVLog::AddDebugEntry("Message " + std::to_string(recordID()) +
                             " is not spam (any more); it is not reported.");
        // The rows are deleted, not failed, so the spam is not settled and the next run may plan
        // it again.
        return forgetAll();
    }
    // Any exception from Process marks every destination of the item failed and is then rethrown
    // to the caller.
    try {
        Process(*spam);
    } catch (...) {
        failAll();
        throw;
    }
}

std::string RevengeItem::getItemDescription() const {
    return "Reporting message " + std::to_string(recordID());
}

void RevengeItem::forgetAll() const {
    for (const RevengeDestination& destination : myDestinations)
        ReportLinks::registered()->forget(recordID(), destination.revengeID);
}

void RevengeItem::fail(const RevengeDestination& destination) const {
    ReportLinks::registered()->failed(recordID(), destination.revengeID);
}

void RevengeItem::failAll() const {
    for (const RevengeDestination& destination : myDestinations)
        fail(destination);
}

// --- SMTPReportingItem --------------------------------------------------------------------

void SMTPReportingItem::Process(EmailRecordCore& spam) {
    const std::int64_t account = AccountModels::outAccountsTable()->enabledAccount();
    // A negative id means that no outgoing account is enabled, so no report can be sent by mail.
    if (account < 0) {
        // The text is its own key, so this warning is logged once per run.
        myRun->warnOnce(kNoServers, kNoServers, OVException::Error);
        return failAll();
    }
    // The user's address is checked once for all the destinations of the spam.
    const UserAddress::Checked user = UserAddress::checked();
    if (!user.problem.empty()) {
        myRun->warnOnce("user address", "Spam cannot be reported by mail. " + user.problem,
                        OVException::Error);
        return failAll();
    }
    for (const RevengeDestination& destination : myDestinations) {
        // Each destination has its own try, so one that throws is marked failed and logged while
        // the others are still reported.
        try {
            report(spam, destination, account, user.address);
        } catch (...) {
            fail(destination);
            OVLog::process(std::current_exception(), "SMTPReportingItem.Process", false);
        }
    }
}

void SMTPReportingItem::report(EmailRecordCore& spam, const RevengeDestination& destination,
                               std::int64_t account, const std::string& user) {
    if (const std::string problem = ReportForms::destinationProblem(destination.emailaddress);
        !problem.empty()) {
        // The key holds the revengeID, so each authority with a bad address is warned about once
        // per run.
        myRun->warnOnce("address " + std::to_string(destination.revengeID),
                        "Spam cannot be reported to \"" + destination.name + "\". " + problem,
                        OVException::Error);
        return fail(destination);
    }
    ReportForms::Report form;
    // Attaches the spam's full source, with a boundary made from that source; otherwise its
    // headers and body go inline.
    if (destination.sendattachment) {
        const std::string source = spam.RFC822();
        form = ReportForms::attachmentReport(source, destination.emailaddress, user,
                                             OVDate().RFC822(), ReportForms::makeBoundary(source));
    } else {
        // True only for the programIDs kPayPal and kEBay, and passed to inlineReport.
        const bool fromUser = destination.programID == RevengePrograms::kPayPal ||
                              destination.programID == RevengePrograms::kEBay;
        form = ReportForms::inlineReport(spam.Headers(), spam.Body(), destination.emailaddress,
                                         user, fromUser);
    }
    // The report message is stored in MailFolders::ReportQueue with the spam's account and status
    // and the chosen outgoing server.
    const EmailRecordCorePtr report = EmailTable::registered()->newRecord();
    report->setHeaders(form.headers);
    report->setBody(form.body);
    report->setAccountID(spam.accountID());
    report->setStatus(spam.Status());
    report->setFolder(MailFolders::ReportQueue);
    report->setFolderProcessed(2);
    report->setSmtpServer(account);
    report->save();
    // Linked after save, so that report->id() is the stored id, and before the send, so that the
    // sent or failed hook finds the row.
    ReportLinks::registered()->attachReport(recordID(), destination.revengeID, report->id());
    // With no send service the message stays in the queue folder until ReportingService::start
    // queues the waiting messages.
    if (myRun->services().send)
        myRun->services().send(report->id());
}

// --- ExternalRevengeItem ------------------------------------------------------------------

void ExternalRevengeItem::Process(EmailRecordCore& spam) {
    for (const RevengeDestination& destination : myDestinations) {
        switch (destination.programID) {
        case RevengePrograms::kSpamX:
            reportToSpamX(spam, destination);
            break;
        case RevengePrograms::kExternalReporter:
            reportToProgram(spam, destination);
            break;
        case RevengePrograms::kPunisher:
            // Reports to kPunisher count as done right away, so they never hold the spam back from
            // settling.
            done(destination);
            break;
        default:
            OVLog::AddDebugEntry("ExternalRevengeItem.OnProcessInQueue: Not sure what program " +
                                 std::to_string(destination.programID) + " is; ignoring.");
            // An unknown program is also counted as done, for the same reason.
            done(destination);
            break;
        }
    }
}

void ExternalRevengeItem::reportToSpamX(EmailRecordCore& spam,
                                        const RevengeDestination& destination) {
    const std::optional<QString> folder = RevengeSettings::SpamXFolder();
    if (!folder) {
        myRun->warnOnce("SpamX", "Spam cannot be reported to SpamX: no SpamX folder is set.");
        // Failed, so the next run plans this authority again once a folder is set.
        return fail(destination);
    }
    try {
        (void)SpamX::writeReport(*folder, spam.RFC822());
        done(destination);
    } catch (const std::exception& error) {
        myRun->warnOnce("SpamX", std::string("Spam cannot be reported to SpamX. ") + error.what());
        fail(destination);
    }
}

void ExternalRevengeItem::reportToProgram(EmailRecordCore& spam,
                                          const RevengeDestination& destination) {
    const OVVariant setting = CoreModels::SettingsModel()->value(SettingsKeys::ExternalReporter);
    // A null setting becomes an empty QString, which programProblem judges.
    const QString program =
        setting.isNull() ? QString() : QString::fromStdString(setting.toString());
    std::string problem = ExternalReporter::programProblem(program);
    // The missing reporter service is checked only when the program setting itself raised no
    // problem.
    if (problem.empty() && !myRun->services().reporter)
        problem = "no reporting program can run here";
    if (!problem.empty()) {
        myRun->warnOnce("reporter",
                        "Spam cannot be reported by the external reporter: " + problem + ".");
        return fail(destination);
    }
    // The ids are copied into the callback, so it reads none of this item's members when the
    // reporter calls it.
    const std::int64_t spamID = recordID();
    const std::int64_t revengeID = destination.revengeID;
    myRun->services().reporter->report(
        program, spam.RFC822(), [run = myRun, spamID, revengeID](const std::string& failure) {
            // An empty failure text means that the report succeeded.
            if (!failure.empty())
                run->warnOnce("reporter", "Spam could not be reported by the external reporter: " +
                                              failure + ".");
            // Exceptions from settling are logged inside the callback and do not reach the
            // reporter.
            try {
                ReportLinks::registered()->externalDone(spamID, revengeID, failure.empty());
            } catch (...) {
                OVLog::process(std::current_exception(), "ExternalRevengeItem.reportToProgram",
                               false);
            }
        });
}

void ExternalRevengeItem::done(const RevengeDestination& destination) const {
    // Counted as a success, which marks the row done and settles the spam when this was its last
    // row.
    ReportLinks::registered()->externalDone(recordID(), destination.revengeID, true);
}
