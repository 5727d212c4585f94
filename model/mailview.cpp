/*
 * Implements MailView over the table email. It runs SELECTs through the table and turns each row
 * into an EmailRecordCore with recordFromRow. Summary queries read only the listed columns in
 * primary-key order and copy the values out through the record's accessors. servedSource reads the
 * whole row instead, since the served text needs the message itself. Nothing is kept between
 * calls.
 */
#include "model/mailview.h"

#include "model/emailtable.h"

#include <cmath>

namespace {

// The columns a summary is read from; never the header block or the body.
std::string summaryColumns() {
    // The primary key comes first, and each further column is added as ", name".
    std::string out(EmailColumns::primaryKey);
    for (const OVColumn& column :
         {EmailColumns::accountid, EmailColumns::uid, EmailColumns::size, EmailColumns::status,
          EmailColumns::folder, EmailColumns::deliver, EmailColumns::retrieved,
          EmailColumns::subjectF, EmailColumns::fromF, EmailColumns::dateF}) {
        out += ", ";
        out += column.name;
    }
    return out;
}

// Read through the record's own accessors, so that a summary reads each value as the record
// does.
MailSummary summaryOf(EmailRecordCore& record) {
    MailSummary summary;
    summary.id = record.id();
    summary.accountID = record.accountID();
    summary.uid = record.UID();
    // Size() is a double, and llround rounds halves away from zero, so 1234.5 becomes 1235.
    summary.size = std::llround(record.Size());
    summary.status = record.Status();
    summary.folder = record.folder();
    summary.deliver = record.Deliver();
    summary.retrieved = record.Retrieved();
    summary.subject = record.Subject();
    summary.from = record.From();
    summary.dateText = record.field(EmailColumns::dateF).toString();
    return summary;
}

EmailRecordCorePtr recordOf(EmailTable& table, const OVRecordSet& row) {
    return std::static_pointer_cast<EmailRecordCore>(table.recordFromRow(row));
}

} // namespace

std::optional<OVDate> MailSummary::date() const {
    OVDate parsed;
    // A date that parseRFC822 rejects gives nullopt rather than a default date.
    if (!parsed.parseRFC822(dateText))
        return std::nullopt;
    return parsed;
}

EmailTableView::EmailTableView(std::shared_ptr<EmailTable> table) : myTable(std::move(table)) {}

std::shared_ptr<EmailTableView> EmailTableView::registered() {
    return std::make_shared<EmailTableView>(EmailTable::registered());
}

std::vector<MailSummary> EmailTableView::summaries(const std::string& where,
                                                   std::vector<OVVariant> params) const {
    std::vector<MailSummary> out;
    // The condition is joined into the text as given, while its "?" values are bound from params.
    // ORDER BY on the primary key gives the id order that MailView promises.
    for (OVRecordSet rows =
             myTable->query("SELECT " + summaryColumns() + " FROM email WHERE " + where +
                                " ORDER BY " + std::string(EmailColumns::primaryKey),
                            std::move(params));
         !rows.eof(); rows.moveNext())
        out.push_back(summaryOf(*recordOf(*myTable, rows)));
    return out;
}

std::optional<MailSummary> EmailTableView::message(std::int64_t id) const {
    // The primary key matches at most one row, so the first summary is the message.
    std::vector<MailSummary> found =
        summaries(std::string(EmailColumns::primaryKey) + " = ?", {id});
    if (found.empty())
        return std::nullopt;
    return std::move(found.front());
}

std::vector<MailSummary> EmailTableView::offeredTo(std::int64_t accountID) const {
    // deliver is bound as true, so only messages offered to the e-mail program are listed.
    return summaries(std::string(EmailColumns::accountid.name) + " = ? AND " +
                         std::string(EmailColumns::deliver.name) + " = ?",
                     {accountID, true});
}

std::vector<MailSummary> EmailTableView::inFolder(int folder) const {
    return summaries(std::string(EmailColumns::folder.name) + " = ?", {folder});
}

std::optional<std::string> EmailTableView::servedSource(std::int64_t id) const {
    // Every column is read because the record builds the served text from stored parts that the
    // summary columns leave out.
    const OVRecordSet row = myTable->query(
        "SELECT * FROM email WHERE " + std::string(EmailColumns::primaryKey) + " = ?", {id});
    if (row.eof())
        return std::nullopt;
    return recordOf(*myTable, row)->RFC822(true);
}
