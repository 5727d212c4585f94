// Reporting layer: the links from reports to their spam.
#include "reporting/reportlinks.h"

#include "core/log.h"
#include "model/coremodels.h"
#include "model/emailtable.h"
#include "model/mailview.h"
#include "model/messagetypes.h"

namespace {

// Gives the integer stored in the state column, for example ReportState::Failed becomes 2.
constexpr int state(ReportState value) {
    return static_cast<int>(value);
}

} // namespace

ReportLinks::ReportLinks() : OVTableIO(kName) {
    addFields(ReportLinkColumns::all);
}

// Looks up kName in the e-mail database, offering a new ReportLinks in case none is registered;
// dynamic_pointer_cast yields null if the registered table is not a ReportLinks.
std::shared_ptr<ReportLinks> ReportLinks::registered() {
    return std::dynamic_pointer_cast<ReportLinks>(DatabaseGlobals::tableOrAdd(
        CoreModels::emailDatabase(), kName, std::make_shared<ReportLinks>()));
}

// The spamid index serves plan, hasOpenReports and settle; the reportid index serves reportSent
// and reportFailed.
void ReportLinks::onTableCreation() {
    createIndex({std::string(ReportLinkColumns::spamid.name)});
    createIndex({std::string(ReportLinkColumns::reportid.name)});
}

std::vector<RevengeDestination>
ReportLinks::plan(std::int64_t spamID, const std::vector<RevengeDestination>& destinations) {
    // Each destination ends in one of three cases: a new pending row, a reset to pending, or left
    // out. For example, a row with NULL reportid and state 2 is reset and returned, while a row
    // with reportid 57 and state 2 is left out while message 57 still exists.
    std::vector<RevengeDestination> out;
    for (const RevengeDestination& destination : destinations) {
        const OVRecordSet row = query("select id, reportid, state from " + tableName() +
                                          " where spamid = ? and revengeID = ? limit 1",
                                      {spamID, destination.revengeID});
        // No row yet for this spam and authority, so it is entered as pending with no report
        // message.
        if (row.eof()) {
            db()->execute({"insert into " + tableName() +
                               " (spamid, revengeID, reportid, state) values (?, ?, NULL, ?)",
                           {spamID, destination.revengeID, state(ReportState::Pending)}});
            out.push_back(destination);
            continue;
        }
        const OVVariant report = row.field(ReportLinkColumns::reportid);
        // A NULL reportid is never checked against the e-mail table; only a stored report id can
        // be gone.
        const bool reportGone = !report.isNull() && !reportExists(report.toInt64());
        const bool retry =
            reportGone || (report.isNull() && row.field(ReportLinkColumns::state).toInt() ==
                                                  state(ReportState::Failed));
        if (!retry)
            continue;
        // The reportid is cleared so that reportSent and reportFailed no longer match the deleted
        // report message.
        db()->execute({"update " + tableName() + " set reportid = NULL, state = ? where id = ?",
                       {state(ReportState::Pending), row.field("id")}});
        out.push_back(destination);
    }
    return out;
}

bool ReportLinks::hasOpenReports(std::int64_t spamID) {
    // Counts only this spam's rows that match openCondition, so the spam's rows in other states do
    // not count.
    const OVRecordSet rows = query("select count(*) as total from " + tableName() +
                                       " where spamid = ? and (" + openCondition() + ")",
                                   {spamID});
    return rows.field("total").toInt64() > 0;
}

std::string ReportLinks::openCondition() {
    // A program's report while it runs; a report message that still exists and was not sent.
    return "(reportid is null and state = " + std::to_string(state(ReportState::Pending)) +
           ") or (reportid is not null and state != " + std::to_string(state(ReportState::Done)) +
           " and reportid in (select " + std::string(EmailColumns::primaryKey) + " from " +
           std::string(EmailTable::kName) + "))";
}

void ReportLinks::attachReport(std::int64_t spamID, std::int64_t revengeID, std::int64_t reportID) {
    // Only the row that plan entered is changed; if forget removed it meanwhile, nothing is
    // updated.
    db()->execute({"update " + tableName() + " set reportid = ? where spamid = ? and revengeID = ?",
                   {reportID, spamID, revengeID}});
}

void ReportLinks::forget(std::int64_t spamID, std::int64_t revengeID) {
    db()->execute({"delete from " + tableName() + " where spamid = ? and revengeID = ?",
                   {spamID, revengeID}});
}

void ReportLinks::failed(std::int64_t spamID, std::int64_t revengeID) {
    setState("spamid = ? and revengeID = ?", {spamID, revengeID}, ReportState::Failed);
}

void ReportLinks::externalDone(std::int64_t spamID, std::int64_t revengeID, bool succeeded) {
    // On failure the row is marked failed and the spam is not settled.
    if (!succeeded)
        return failed(spamID, revengeID);
    setState("spamid = ? and revengeID = ?", {spamID, revengeID}, ReportState::Done);
    settle(spamID);
}

void ReportLinks::reportSent(std::int64_t reportID) {
    const OVRecordSet row =
        query("select spamid from " + tableName() + " where reportid = ? limit 1", {reportID});
    // No row means the message is no report, so nothing is changed.
    if (row.eof())
        return;
    // Marks every row with this reportid, then settles the spam of the first row found.
    setState("reportid = ?", {reportID}, ReportState::Done);
    settle(row.field(ReportLinkColumns::spamid).toInt64());
}

void ReportLinks::reportFailed(std::int64_t reportID) {
    setState("reportid = ?", {reportID}, ReportState::Failed);
}

void ReportLinks::setState(std::string_view where, std::vector<OVVariant> params,
                           ReportState value) {
    // The state value comes first because its placeholder comes before those of the where text.
    std::vector<OVVariant> all{OVVariant(state(value))};
    for (OVVariant& param : params)
        all.push_back(std::move(param));
    db()->execute(
        {"update " + tableName() + " set state = ? where " + std::string(where), std::move(all)});
}

void ReportLinks::settle(std::int64_t spamID) {
    // sum(state = ?) counts the rows whose comparison is true. For example, 3 rows with 2 done
    // stop at the check below, and 3 rows with 3 done go on.
    const OVRecordSet counts = query("select count(*) as total, sum(state = ?) as done from " +
                                         tableName() + " where spamid = ?",
                                     {state(ReportState::Done), spamID});
    const std::int64_t total = counts.field("total").toInt64();
    // Zero rows means there is nothing to settle, for example when the spam was settled before.
    if (total == 0 || counts.field("done").toInt64() != total)
        return;
    // The rows go before the status check, so a message that is no longer spam also loses its rows
    // and may be planned again.
    db()->execute({"delete from " + tableName() + " where spamid = ?", {spamID}});
    const auto spam = EmailTableView::registered()->message(spamID);
    // A deleted message or one that is no longer spam keeps its status.
    if (!spam || !MessageTypes::TypeIsSpam(spam->status))
        return;
    const EmailRecordCorePtr record = EmailTable::registered()->record(spamID);
    record->setStatus(MessageTypes::Reported);
    record->save();
}

bool ReportLinks::reportExists(std::int64_t reportID) {
    // A report counts as existing as long as the e-mail view still finds its message.
    return EmailTableView::registered()->message(reportID).has_value();
}
