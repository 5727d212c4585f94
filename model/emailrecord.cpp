/*
 * Implements the stored message: typed accessors over the row's text columns, computed reads and
 * side-effect writes that reach the message's UID row, and the MIME content parsed lazily from the
 * header block and body. The UID row is found through the owning EmailTable's uidRecord hook and
 * remembered. The deletion flag and the online state live in that row, so reading Deleted or
 * writing "deleted" or "online" can save or delete it. Saving and deleting the record may also
 * remove a large message's source file.
 */
#include "model/emailrecord.h"

#include "core/asciicase.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "core/text.h"
#include "model/emailtable.h"
#include "model/messageheaders.h"
#include "model/messagetypes.h"
#include "persistence/model.h"

#include <QFile>
#include <QString>

namespace {

// Names match without regard to ASCII case, so "Online" takes the same rule as "online".
bool is(std::string_view name, std::string_view column) {
    return OVAsciiCase::equal(name, column);
}

} // namespace

std::string EmailRecordCore::getHeaderField(std::string_view name, std::string_view headers) {
    return StringGlobals::DecodeField(MessageHeaders::unfoldHeaderField(name, headers));
}

void EmailRecordCore::setDefaultValues() {
    setField(EmailColumns::folder, static_cast<int>(MailFolders::Mailbox));
    setField(EmailColumns::downloaded, OVDate());
    setField(EmailColumns::windowposition, std::string());
    setField(EmailColumns::large, false);
}

void EmailRecordCore::fillFromMessageSource(std::string_view source, std::string uid, double size,
                                            int number) {
    setUID(uid);
    setSize(size);
    setNumber(number);
    // Headers are set from the split, so the derived Subject, From, To and Date columns come from
    // the header block only, never from the body.
    const MessageHeaders::SplitSource parts = MessageHeaders::splitMessageSource(source);
    setHeaders(parts.headers);
    setBody(parts.body);
    setUserID(1);
    setDownloaded(OVDate());
}

std::shared_ptr<EmailTable> EmailRecordCore::emailTable() const {
    return std::dynamic_pointer_cast<EmailTable>(table());
}

// Computed columns, read through field but never stored:
//   "calc_deliver"  2 when the message is offered to the e-mail program, plus 1 when the
//                   program collected it (0 to 3);
//   "calc_online"   the UID row's deletion flag, or "" without a UID row;
//   "delete"        the UID row's deletion flag; false without a UID row;
//   "online"        whether a UID row exists.
OVVariant EmailRecordCore::field(std::string_view name) {
    // Example: delivered and collected gives 2 + 1 = 3; collected but not offered gives 1.
    if (is(name, EmailColumns::calcDeliver))
        return (Deliver() ? 2 : 0) + (Retrieved() ? 1 : 0);
    if (is(name, EmailColumns::calcOnline)) {
        const OVRecordPtr row = storedUIDRecord();
        // Without a row this reads as the empty text, whereas "delete" reads false.
        return row ? OVVariant(row->field(kUIDScheduledColumn).toBool()) : OVVariant("");
    }
    if (is(name, EmailColumns::deleteFlag)) {
        const OVRecordPtr row = storedUIDRecord();
        return row && row->field(kUIDScheduledColumn).toBool();
    }
    if (is(name, EmailColumns::online))
        return storedUIDRecord() != nullptr;
    // Every other name reads the stored column.
    return OVRecord::field(name);
}

// Writes with side effects:
//   "deleted"      is not stored: it sets the UID row's deletion flag (when there is a row);
//   "online"       true saves the UID row when it is missing, false deletes it; then stored;
//   "quarantined"  also marks the message for deletion from the server when the account says
//                  so (a POP3 account); then stored;
//   "retrieved"    applies the trash preference of the message's type (an error there is
//                  logged, not raised); then stored.
void EmailRecordCore::setField(std::string_view name, OVVariant value) {
    // Returns before the base write, so the "deleted" column itself never changes.
    if (is(name, EmailColumns::deleted)) {
        setScheduledForDeletion(value.toBool());
        return;
    }
    if (is(name, EmailColumns::online)) {
        // The UID row is saved or deleted first; the value is then stored in the column below as
        // well.
        setUIDRowPresent(value.toBool());
    } else if (is(name, EmailColumns::quarantined)) {
        const auto owner = emailTable();
        // Without an owning EmailTable or hook nothing is scheduled, and the column is still
        // stored.
        const auto hook = owner ? owner->hooks().quarantineDeletesFromServer : nullptr;
        if (hook && hook(*this))
            setScheduledForDeletion(value.toBool());
    } else if (is(name, EmailColumns::retrieved)) {
        // A failing trash hook is logged and swallowed, so "retrieved" is stored even when the
        // trash preference could not be applied.
        try {
            const auto owner = emailTable();
            if (const auto hook = owner ? owner->hooks().applyTrashPreference : nullptr)
                hook(*this, value.toBool());
        } catch (...) {
            OVLog::process(std::current_exception(), "EmailRecord.field.retrieved", false);
        }
    }
    OVRecordIO::setField(name, std::move(value));
}

void EmailRecordCore::save() {
    // Deleted() reads the UID row's flag, so this check may look the row up; the file goes before
    // the row is saved.
    if (Deleted() && Large())
        removeSourceFile();
    OVRecordIO::save();
}

void EmailRecordCore::deleteRecord() {
    // The file is removed for any message with a path, large or not.
    removeSourceFile();
    OVRecordIO::deleteRecord();
}

void EmailRecordCore::removeSourceFile() {
    if (const auto path = File())
        QFile::remove(QString::fromStdString(*path));
}

std::string EmailRecordCore::Subject() const {
    return column(EmailColumns::subjectF).toString();
}

std::string EmailRecordCore::From() const {
    return column(EmailColumns::fromF).toString();
}

std::string EmailRecordCore::To() const {
    return column(EmailColumns::toF).toString();
}

std::string EmailRecordCore::Headers() const {
    return column(EmailColumns::headers).toString();
}

std::string EmailRecordCore::Body() const {
    return column(EmailColumns::body).toString();
}

std::string EmailRecordCore::getHeaderField(std::string_view name) const {
    return getHeaderField(name, Headers());
}

void EmailRecordCore::setHeaders(std::string_view headers) {
    setField(EmailColumns::headers, headers);
    setField(EmailColumns::subjectF, getHeaderField("Subject", headers));
    setField(EmailColumns::fromF, getHeaderField("From", headers));
    setField(EmailColumns::toF, getHeaderField("To", headers));
    setField(EmailColumns::dateF, getHeaderField("Date", headers));
}

void EmailRecordCore::setBody(std::string_view body) {
    setField(EmailColumns::body, body);
}

std::shared_ptr<const MimeMessage> EmailRecordCore::mimeMessage() const {
    // Both texts are read before the lock, so loading the row never happens while myMimeLock is
    // held.
    std::string headers = Headers();
    std::string body = Body();
    std::lock_guard guard(myMimeLock);
    // Kept while the stored text is the same; a MimeMessage parses only on first use, so making
    // a new one here is cheap.
    if (!myMime || myMime->headers() != headers || myMime->body() != body)
        myMime = std::make_shared<const MimeMessage>(std::move(headers), std::move(body));
    return myMime;
}

std::string EmailRecordCore::BodyPlainText() const {
    return mimeMessage()->BodyPlainText();
}

std::string EmailRecordCore::BodyFilteredText() const {
    return mimeMessage()->BodyFilteredText();
}

std::string EmailRecordCore::BodyHTML() const {
    return mimeMessage()->BodyHTML();
}

std::string EmailRecordCore::BodyFilteredHTML() const {
    return mimeMessage()->BodyFilteredHTML();
}

std::vector<std::string> EmailRecordCore::Attachments() const {
    return mimeMessage()->Attachments();
}

bool EmailRecordCore::HasAttachment() const {
    return mimeMessage()->HasAttachment();
}

std::string EmailRecordCore::AttachmentsText() const {
    return mimeMessage()->AttachmentsText();
}

std::vector<std::string> EmailRecordCore::URLs() const {
    return mimeMessage()->URLs().values();
}

MessageURLs EmailRecordCore::urlSet() const {
    return mimeMessage()->URLs();
}

MessageDomains EmailRecordCore::Domains() const {
    return mimeMessage()->Domains();
}

std::string EmailRecordCore::XHeaders() const {
    // The spam mark in the report follows the type in Status().
    return MessageHeaders::XHeaders(violations(), MessageTypes::TypeIsSpam(Status()), Large());
}

std::string EmailRecordCore::RFC822(bool withReportHeaders) const {
    if (!withReportHeaders)
        return MessageHeaders::RFC822(Headers(), Body());
    return MessageHeaders::RFC822(Headers(), Body(), XHeaders());
}

std::string EmailRecordCore::Preview(int lineCount, bool withReportHeaders) const {
    if (!withReportHeaders)
        return MessageHeaders::Preview(Headers(), Body(), lineCount);
    return MessageHeaders::Preview(Headers(), Body(), lineCount, XHeaders());
}

std::optional<OVDate> EmailRecordCore::dateF() const {
    OVDate date;
    // The stored Date header text goes to the RFC 822 parser; text it rejects gives nullopt.
    if (!date.parseRFC822(column(EmailColumns::dateF).toString()))
        return std::nullopt;
    return date;
}

void EmailRecordCore::setUID(std::string_view uid) {
    if (uid.empty())
        OVLog::AddDebugEntry(
            "EmailRecordCore.UID = \"\": this will probably break the MUA down the road");
    setField(EmailColumns::uid, uid);
}

void EmailRecordCore::setSize(double size) {
    if (size == 0)
        OVLog::AddDebugEntry(
            "EmailRecordCore.Size = 0: this will probably break the MUA down the road");
    setField(EmailColumns::size, size);
}

std::optional<std::string> EmailRecordCore::File() const {
    std::string path = column(EmailColumns::file).toString();
    if (path.empty() || path == "NULL")
        return std::nullopt;
    return path;
}

void EmailRecordCore::setTrashdate(const std::optional<OVDate>& date) {
    // An empty optional writes a null variant, which trashdate() later reads back as nullopt
    // through storedDate.
    setField(EmailColumns::trashdate, date ? OVVariant(*date) : OVVariant());
}

std::optional<OVDate> EmailRecordCore::storedDate(const OVVariant& value) {
    // A date variant is returned as is; any non-string type gives nullopt without parsing.
    if (value.type() == OVVariant::Type::Date)
        return value.toDate();
    OVDate date;
    if (value.type() != OVVariant::Type::String || !date.parseSQL(value.toString()))
        return std::nullopt;
    return date;
}

OVRecordPtr EmailRecordCore::account() const {
    try {
        // Without a registered model "Accounts" there is no account.
        const OVModelPtr accounts = OVModelGlobals::model("Accounts");
        if (!accounts)
            return nullptr;
        const auto record = accounts->value(accountID()).toObject<OVRecord>();
        return record && record->exists() ? record : nullptr;
    } catch (const QuittingNow&) {
        throw;
    } catch (const std::exception&) {
        return nullptr; // an account that cannot be read is as good as gone
    }
}

OVRecordPtr EmailRecordCore::UIDRecord() {
    {
        // The lock is held only to read or publish the remembered row, not during the hook call.
        std::lock_guard guard(myUIDLock);
        if (myUIDRecord)
            return myUIDRecord;
    }
    const auto owner = emailTable();
    const auto lookUp = owner ? owner->hooks().uidRecord : nullptr;
    // Nothing is remembered without the hook or when it returns null, so a later call looks again.
    if (!lookUp)
        return nullptr;
    OVRecordPtr found = lookUp(UID(), accountID());
    std::lock_guard guard(myUIDLock);
    // If another thread published a row meanwhile, that row is kept and returned instead of this
    // lookup's.
    if (!myUIDRecord)
        myUIDRecord = std::move(found);
    return myUIDRecord;
}

OVRecordPtr EmailRecordCore::storedUIDRecord() {
    OVRecordPtr row = UIDRecord();
    // A row the hook made but nobody saved counts as absent.
    return row && row->exists() ? row : nullptr;
}

void EmailRecordCore::setScheduledForDeletion(bool scheduled) {
    // The flag is the row's: a change that is not saved would be lost with the record object.
    if (const OVRecordPtr row = storedUIDRecord()) {
        // Without a stored row the flag is not recorded anywhere.
        row->setField(kUIDScheduledColumn, scheduled);
        row->save();
    }
}

void EmailRecordCore::setUIDRowPresent(bool present) {
    const OVRecordPtr row = UIDRecord();
    if (!row)
        return;
    // True saves an unsaved row and false deletes a saved one; any other combination does nothing,
    // and the remembered object stays in place.
    if (present && !row->exists())
        row->save();
    else if (!present && row->exists())
        row->deleteRecord();
}
