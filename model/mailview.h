// Model layer: the mail store as the local POP3 service and the desktop program read it. As
// MessageText is for the filters, this is all they see of a stored message: who it belongs to,
// where it sits, its flags and header summary, and the source the e-mail program receives.
//
// A summary is a copy taken when it was read; the view itself keeps nothing, so every call
// reads the file again and sees what either program wrote meanwhile. A view may be used from
// any thread.
#pragma once

#include "core/date.h"
#include "core/variant.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class EmailTable;

struct MailSummary {
    std::int64_t id = -1;
    // -1 once the account was removed.
    std::int64_t accountID = -1;
    std::string uid;
    // In bytes, as the server reported it.
    std::int64_t size = 0;
    // The message type (MessageTypes::Type) and the folder (MailFolders).
    int status = 0;
    int folder = 0;
    // Offered to the user's e-mail program; collected by it.
    bool deliver = false;
    bool retrieved = false;
    // The decoded "Subject" and "From" headers, and the "Date" header as received.
    std::string subject;
    std::string from;
    std::string dateText;

    // The "Date" header read as a mail date; nullopt when it cannot be read.
    [[nodiscard]] std::optional<OVDate> date() const;
};

class MailView {
public:
    virtual ~MailView() = default;

    // The message of the id; nullopt when there is none.
    [[nodiscard]] virtual std::optional<MailSummary> message(std::int64_t id) const = 0;
    // The messages the account's e-mail program may collect (deliver set), by id.
    [[nodiscard]] virtual std::vector<MailSummary> offeredTo(std::int64_t accountID) const = 0;
    // The messages of the folder, by id.
    [[nodiscard]] virtual std::vector<MailSummary> inFolder(int folder) const = 0;
    // The message as the e-mail program receives it: the header block as received, then the
    // report headers ("X-Kestrix-Status: " and one "X-Kestrix-Result: " per verdict line), a
    // blank line and the body as received. Nullopt when there is no such message.
    [[nodiscard]] virtual std::optional<std::string> servedSource(std::int64_t id) const = 0;
};

// The view over the table "email". Engine errors are raised as OVDatabaseException.
class EmailTableView : public MailView {
public:
    explicit EmailTableView(std::shared_ptr<EmailTable> table);
    // Over the registered table "email"; raises when it was not set up.
    [[nodiscard]] static std::shared_ptr<EmailTableView> registered();

    [[nodiscard]] std::optional<MailSummary> message(std::int64_t id) const override;
    [[nodiscard]] std::vector<MailSummary> offeredTo(std::int64_t accountID) const override;
    [[nodiscard]] std::vector<MailSummary> inFolder(int folder) const override;
    [[nodiscard]] std::optional<std::string> servedSource(std::int64_t id) const override;

private:
    // The summaries of the rows that match the condition, by id.
    [[nodiscard]] std::vector<MailSummary> summaries(const std::string& where,
                                                     std::vector<OVVariant> params) const;

    std::shared_ptr<EmailTable> myTable;
};
