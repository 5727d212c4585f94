// Reporting layer: which reports of a spam message are under way, so that the message becomes
// "reported" (status 12) only once every report reached its authority, and is never reported
// twice to the same one meanwhile.
//
// The choice: a table of its own, "ReportLinks", in the e-mail database beside the messages it
// links, one row per (spam message, authority): the authority's revengeID, the id of the report
// message waiting in folder 22 (NULL for a program on this computer, and until the report message
// is stored) and the state of the report (pending, done, failed). A table rather than a column of
// "email" because a spam has one report per authority, because old files gain it without
// changing the table they share with the desktop program, and because a row survives a restart:
// a report that is sent after the agent started again still settles its spam.
//
// Rules:
//  - plan: an authority with a pending or done row is left out; so is one whose report message
//    failed and waits in folder 22 for the user to send it again. A report that could not be
//    made (a program that failed, no outgoing account) is tried again.
//  - The spam becomes status 12 when its last row is done (and it is still spam); its rows then
//    go, so that the user may report it again later.
//  - A report message that no longer exists (the user deleted it from folder 22) no longer
//    holds its spam back.
#pragma once

#include "persistence/column.h"
#include "persistence/tableio.h"
#include "reporting/revenge.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace ReportLinkColumns {
inline constexpr OVColumn spamid{"spamid", "integer"};
inline constexpr OVColumn revengeID{"revengeID", "integer"};
inline constexpr OVColumn reportid{"reportid", "integer"};
inline constexpr OVColumn state{"state", "integer"};
inline constexpr std::array all{spamid, revengeID, reportid, state};
} // namespace ReportLinkColumns

enum class ReportState : int { Pending = 0, Done = 1, Failed = 2 };

class ReportLinks : public OVTableIO {
public:
    static constexpr const char* kName = "ReportLinks";

    ReportLinks();
    // The table in the e-mail database, registered and created on first use.
    [[nodiscard]] static std::shared_ptr<ReportLinks> registered();

    // The destinations that the spam is to be reported to now, each entered as pending.
    [[nodiscard]] std::vector<RevengeDestination>
    plan(std::int64_t spamID, const std::vector<RevengeDestination>& destinations);
    // Whether the spam has reports under way (pending), or failed reports waiting in folder 22.
    [[nodiscard]] bool hasOpenReports(std::int64_t spamID);
    // The condition on this table's rows that hasOpenReports asks, for queries of the e-mail
    // table: "emailid not in (select spamid from ReportLinks where " + openCondition() + ")".
    [[nodiscard]] static std::string openCondition();
    // The report message stored for the spam's report to the authority.
    void attachReport(std::int64_t spamID, std::int64_t revengeID, std::int64_t reportID);
    // The report is no longer planned (the message turned out not to be spam, or it could not
    // be made): its row goes. The spam is not settled: a report that could not be made is
    // planned again by the next run.
    void forget(std::int64_t spamID, std::int64_t revengeID);
    // The report could not be made this time; the next run plans it again.
    void failed(std::int64_t spamID, std::int64_t revengeID);
    // The outcome of a program's report; settles the spam.
    void externalDone(std::int64_t spamID, std::int64_t revengeID, bool succeeded);
    // The outcome of a report message; a sent one settles its spam. Messages that are no report
    // change nothing.
    void reportSent(std::int64_t reportID);
    void reportFailed(std::int64_t reportID);

protected:
    void onTableCreation() override;

private:
    void setState(std::string_view where, std::vector<OVVariant> params, ReportState state);
    // Status 12 when every row of the spam is done.
    void settle(std::int64_t spamID);
    [[nodiscard]] bool reportExists(std::int64_t reportID);
};
using ReportLinksPtr = std::shared_ptr<ReportLinks>;
