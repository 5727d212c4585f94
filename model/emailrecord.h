// Model layer: one stored message, a row of the table "email" (see model/emailtable.h).
//
// The row keeps the message whole: "headers" is the header block as received (CR LF line ends,
// without the blank line that ends it) and "body" everything after that blank line. The record
// adds the message's readable content on top: header fields, the MIME texts the filters read,
// its links and domains, and the report headers handed on with it.
//
// Values read from the row are the stored text: booleans read "1"/"0", and a date or a file path
// that was never set reads as the text "NULL" (the persistence layer writes a null so). The typed
// accessors below turn those back into values.
//
// The parsed MIME message is built on first use and kept while the record's header block and
// body stay the same; a change of either (by any path, also a reload) builds it anew at the next
// use. It belongs to this record object only.
//
// Concurrency: records are made on the fetch thread, filtered on the filtering thread and read
// by the local POP3 service and the desktop. The record's own lock (in OVRecord) guards its
// values, myMimeLock the parsed message; neither is held while a statement runs.
#pragma once

#include "core/date.h"
#include "model/emailcolumns.h"
#include "model/messagelinks.h"
#include "model/messagetext.h"
#include "model/mimemessage.h"
#include "persistence/tableio.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class EmailTable;

class EmailRecordCore : public OVRecordIO, public MessageText {
public:
    using OVRecordIO::OVRecordIO;

    // The value of the named header in the header text (the record's own headers by default):
    // unfolded, trimmed and with its encoded words decoded; "" when absent.
    [[nodiscard]] static std::string getHeaderField(std::string_view name,
                                                    std::string_view headers);

    // Construction of a collected message: a new record in the mailbox folder, downloaded now,
    // user 1, with the server's uid, size and message number; the source is split at its first
    // CR LF CR LF into header block and body (all header block when it has no blank line).
    void fillFromMessageSource(std::string_view source, std::string uid, double size, int number);

    // Column reads, including the computed columns "calc_online", "calc_deliver", "delete" and
    // "online" (see the .cpp); OVRecord::field knows only stored columns.
    [[nodiscard]] OVVariant field(std::string_view name) override;
    // Column writes with the rules of "deleted", "online", "quarantined" and "retrieved".
    void setField(std::string_view name, OVVariant value) override;
    // A large message marked for deletion loses its source file first.
    void save() override;
    // The source file, if any, goes with the row.
    void deleteRecord() override;

    // MessageText.
    [[nodiscard]] std::string Subject() const override;
    [[nodiscard]] std::string BodyFilteredText() const override;
    [[nodiscard]] std::string BodyHTML() const override;
    [[nodiscard]] std::vector<std::string> URLs() const override;
    [[nodiscard]] std::vector<std::string> Attachments() const override;
    [[nodiscard]] std::string Headers() const override;
    [[nodiscard]] std::string Body() const override;
    [[nodiscard]] std::string From() const override;
    [[nodiscard]] std::string To() const override;
    [[nodiscard]] std::string getHeaderField(std::string_view name) const override;

    // Setting the header block also fills "SubjectF", "FromF", "ToF" and "DateF".
    void setHeaders(std::string_view headers);
    void setBody(std::string_view body);
    void setSubject(std::string_view subject) { setField(EmailColumns::subjectF, subject); }
    void setFrom(std::string_view from) { setField(EmailColumns::fromF, from); }

    // The MIME content (see MimeMessage for each).
    [[nodiscard]] std::string BodyPlainText() const;
    [[nodiscard]] std::string BodyFilteredHTML() const;
    [[nodiscard]] bool HasAttachment() const;
    [[nodiscard]] std::string AttachmentsText() const;
    [[nodiscard]] MessageURLs urlSet() const;
    [[nodiscard]] MessageDomains Domains() const override;
    // The parsed message of the current header block and body.
    [[nodiscard]] std::shared_ptr<const MimeMessage> mimeMessage() const;

    // The report headers: "X-Kestrix-Status: " and one "X-Kestrix-Result: " per verdict line.
    [[nodiscard]] std::string XHeaders() const;
    // headers, a blank line and the body; with the report headers after the header block.
    [[nodiscard]] std::string RFC822(bool withReportHeaders = false) const;
    [[nodiscard]] std::string Preview(int lineCount, bool withReportHeaders = false) const;

    // The "DateF" text read as a mail date; nullopt when it cannot be read.
    [[nodiscard]] std::optional<OVDate> dateF() const;

    [[nodiscard]] std::int64_t userID() const { return column(EmailColumns::userid).toInt64(); }
    void setUserID(std::int64_t id) { setField(EmailColumns::userid, id); }
    // -1 once the account was removed.
    [[nodiscard]] std::int64_t accountID() const {
        return column(EmailColumns::accountid).toInt64();
    }
    void setAccountID(std::int64_t id) { setField(EmailColumns::accountid, id); }
    // An invalid date when the stored text is not a date.
    [[nodiscard]] OVDate Downloaded() const {
        return storedDate(column(EmailColumns::downloaded)).value_or(OVDate(QDateTime()));
    }
    void setDownloaded(const OVDate& date) { setField(EmailColumns::downloaded, date); }
    // The message type (MessageTypes::Type).
    [[nodiscard]] int Status() const { return column(EmailColumns::status).toInt(); }
    void setStatus(int type) { setField(EmailColumns::status, type); }
    [[nodiscard]] int Score() const { return column(EmailColumns::score).toInt(); }
    void setScore(int score) { setField(EmailColumns::score, score); }
    // One line per filter result: handler name, TAB, description; lines joined by LF.
    [[nodiscard]] std::string violations() const {
        return column(EmailColumns::violations).toString();
    }
    void setViolations(std::string_view text) { setField(EmailColumns::violations, text); }
    [[nodiscard]] std::string UID() const { return column(EmailColumns::uid).toString(); }
    // An empty uid is stored, with a debug entry: the e-mail program would not tell the
    // message apart from others.
    void setUID(std::string_view uid);
    // Whether the UID table holds the message (see "online" in the .cpp).
    [[nodiscard]] bool Online() { return field(EmailColumns::online).toBool(); }
    void setOnline(bool online) { setField(EmailColumns::online, online); }
    [[nodiscard]] double Size() const { return column(EmailColumns::size).toDouble(); }
    // A size of 0 is stored, with a debug entry, for the same reason as an empty uid.
    void setSize(double size);
    [[nodiscard]] bool Large() const { return column(EmailColumns::large).toBool(); }
    void setLarge(bool large) { setField(EmailColumns::large, large); }
    // The source file of a large message; nullopt when the path is empty or the text NULL.
    [[nodiscard]] std::optional<std::string> File() const;
    void setFile(std::string_view path) { setField(EmailColumns::file, path); }
    [[nodiscard]] bool Deliver() const { return column(EmailColumns::deliver).toBool(); }
    void setDeliver(bool deliver) { setField(EmailColumns::deliver, deliver); }
    [[nodiscard]] bool Retrieved() const { return column(EmailColumns::retrieved).toBool(); }
    void setRetrieved(bool retrieved) { setField(EmailColumns::retrieved, retrieved); }
    // Whether the message is to be deleted from the server: the flag lives in the message's
    // UID row, not in the "deleted" column (which is never written); false without a UID row.
    [[nodiscard]] bool Deleted() { return field(EmailColumns::deleteFlag).toBool(); }
    void setDeleted(bool deleted) { setField(EmailColumns::deleted, deleted); }
    [[nodiscard]] int folder() const { return column(EmailColumns::folder).toInt(); }
    void setFolder(int folder) { setField(EmailColumns::folder, folder); }
    [[nodiscard]] std::string goodTokens() const {
        return column(EmailColumns::goodtokens).toString();
    }
    void setGoodTokens(std::string_view tokens) { setField(EmailColumns::goodtokens, tokens); }
    [[nodiscard]] std::string spamTokens() const {
        return column(EmailColumns::spamtokens).toString();
    }
    void setSpamTokens(std::string_view tokens) { setField(EmailColumns::spamtokens, tokens); }
    [[nodiscard]] int folderProcessed() const {
        return column(EmailColumns::folderProcessed).toInt();
    }
    void setFolderProcessed(int value) { setField(EmailColumns::folderProcessed, value); }
    [[nodiscard]] std::int64_t smtpServer() const {
        return column(EmailColumns::smtpServer).toInt64();
    }
    void setSmtpServer(std::int64_t id) { setField(EmailColumns::smtpServer, id); }
    [[nodiscard]] bool quarantined() const { return column(EmailColumns::quarantined).toBool(); }
    void setQuarantined(bool quarantined) { setField(EmailColumns::quarantined, quarantined); }
    // When the message goes (or went) to the trash; nullopt for never (stored as the text NULL).
    [[nodiscard]] std::optional<OVDate> trashdate() const {
        return storedDate(column(EmailColumns::trashdate));
    }
    void setTrashdate(const std::optional<OVDate>& date);
    [[nodiscard]] std::string windowPosition() const {
        return column(EmailColumns::windowposition).toString();
    }
    void setWindowPosition(std::string_view position) {
        setField(EmailColumns::windowposition, position);
    }

    // The message's number on the server during the current connection; not stored.
    [[nodiscard]] int Number() const noexcept { return myNumber; }
    void setNumber(int number) noexcept { myNumber = number; }

    // The record of the incoming account from the model "Accounts", or null when the account
    // is gone or cannot be read.
    [[nodiscard]] OVRecordPtr account() const;
    // The message's row in the UID table: found by uid and account id through the table's
    // UID hook (a new unsaved row when there is none) and remembered; null without the hook.
    [[nodiscard]] OVRecordPtr UIDRecord();

    // A text value that reads as a date: null, "", "NULL" and what is not SQL date-time text
    // give nullopt.
    [[nodiscard]] static std::optional<OVDate> storedDate(const OVVariant& value);

protected:
    void setDefaultValues() override;
    [[nodiscard]] std::shared_ptr<EmailTable> emailTable() const;

private:
    // Reading a column may load the row: that is logically const (the row is the record's
    // value), so the const accessors read through here.
    [[nodiscard]] OVVariant column(std::string_view name) const {
        return const_cast<EmailRecordCore*>(this)->OVRecord::field(name);
    }
    // The UID row when it exists in the file; null otherwise.
    [[nodiscard]] OVRecordPtr storedUIDRecord();
    void setScheduledForDeletion(bool scheduled);
    void setUIDRowPresent(bool present);
    void removeSourceFile();

    mutable std::mutex myMimeLock;
    mutable std::shared_ptr<const MimeMessage> myMime;
    std::mutex myUIDLock;
    OVRecordPtr myUIDRecord;
    int myNumber = 0;
};
using EmailRecordCorePtr = std::shared_ptr<EmailRecordCore>;
