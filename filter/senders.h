// Filter layer: the user's sender lists. One row of the table "senders" names an address or a
// domain, the header it must appear in and what its sender is (friend, spammer, mailing list).
// The sender handler looks messages up here, the desktop program edits the rows through the
// model "Senders", and the address import fills it in bulk.
#pragma once

#include "persistence/model.h"
#include "persistence/tableio.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class ImportAddressesQueue;

// Where a sender's address must appear; stored in the column "headerfield".
namespace SenderHeader {
inline constexpr int AnyRecipient = 1; // "To" or "CC"
inline constexpr int AnySender = 2;    // "From" or "Reply-To"
inline constexpr int CC = 3;
inline constexpr int From = 4;
inline constexpr int ReplyTo = 5;
inline constexpr int To = 6;
} // namespace SenderHeader

// What a sender is; stored in the column "kind".
namespace SenderKind {
inline constexpr int Friend = 1;
inline constexpr int Spammer = 2;
inline constexpr int MailingList = 3;
} // namespace SenderKind

class SenderRecordCore : public OVRecordIO {
public:
    using OVRecordIO::OVRecordIO;

    // The editors' label of a header code ("From", "Any Sender", ...); empty for an unknown code.
    [[nodiscard]] static std::string fieldLabel(int code);
    // The header names a code stands for, comma-separated ("From,Reply-To"); empty when unknown.
    [[nodiscard]] static std::string headerNames(int code);
    // The editors' label of a kind ("Friend", "Spammer", "Mailing List"); empty when unknown.
    [[nodiscard]] static std::string kindLabel(int kind);

    // Keeps the columns consistent: setting "address" drops a leading "@" and fills "user",
    // "machine", "domain" and "tld" from its parts; setting "user" or "machine" rebuilds
    // "address" as user + "@" + machine. The derived writes do not trigger further rules.
    void setField(std::string_view name, OVVariant value) override;

    [[nodiscard]] std::int64_t userid() { return field("userid").toInt64(); }
    [[nodiscard]] std::string address() { return field("address").toString(); }
    [[nodiscard]] std::string user() { return field("user").toString(); }
    [[nodiscard]] std::string domain() { return field("domain").toString(); }
    [[nodiscard]] std::string machine() { return field("machine").toString(); }
    [[nodiscard]] std::string tld() { return field("tld").toString(); }
    [[nodiscard]] int kind() { return field("kind").toInt(); }
    [[nodiscard]] int headerfield() { return field("headerfield").toInt(); }
    // The virtual field "headerfield_fieldname": the header names of this record's code.
    [[nodiscard]] std::string headerfieldFieldname() { return headerNames(headerfield()); }
    // Answers the virtual field "headerfield_fieldname" too, so that exports and dragged rows
    // can name it like a column.
    [[nodiscard]] OVVariant field(std::string_view name) override;

    void setUserid(std::int64_t id) { setField("userid", id); }
    void setAddress(std::string_view address) { setField("address", std::string(address)); }
    // Stores the first address found in the text (empty when it holds none), so that a pasted
    // "Jane <jane@example.com>" keeps only the address.
    void setAddressFromText(std::string_view text);
    void setUser(std::string_view user) { setField("user", std::string(user)); }
    void setDomain(std::string_view domain) { setField("domain", std::string(domain)); }
    void setMachine(std::string_view machine) { setField("machine", std::string(machine)); }
    void setKind(int kind) { setField("kind", kind); }
    void setHeaderfield(int code) { setField("headerfield", code); }

protected:
    // A new sender is a friend that must appear in "From".
    void setDefaultValues() override;

private:
    void storeAddress(std::string_view address);
    void rebuildAddress();

    // Set while a rule writes the columns it derives, so that those writes run no rule.
    std::atomic<bool> myUpdating{false};
};

// The record the table makes; the desktop's sender editor attaches to it.
class SenderRecord : public SenderRecordCore {
public:
    using SenderRecordCore::SenderRecordCore;
    using Editor = std::function<void(const std::shared_ptr<SenderRecord>&)>;

    // The desktop program's sender editor; the agent has none, and edit() then does nothing.
    static void setEditor(Editor editor);

protected:
    void editMe() override;
};
using SenderRecordPtr = std::shared_ptr<SenderRecord>;

class SenderTable : public OVTableIO {
public:
    SenderTable();
    // Stops the import queue and joins its worker before the table goes.
    ~SenderTable() override;

    // Registers the table "senders" with the database (creating it and its indexes in the file
    // when missing) and the model "Senders" on it, in save mode 2; returns the table. Both
    // programs run it in their data set-up, right after the core models. Running it again
    // returns the table already registered.
    static std::shared_ptr<SenderTable> setup(const OVDatabasePtr& database);
    // The registered table; raises when setup() has not run.
    [[nodiscard]] static std::shared_ptr<SenderTable> shared();

    // The ids of the rows with this header code whose address equals the value without regard
    // to ASCII case. The value is matched literally: "%", "_" and "\" in it are not wildcards.
    [[nodiscard]] std::vector<std::int64_t> idsMatching(int headerCode, std::string_view value);
    // Whether a row holds exactly this address (case matters).
    [[nodiscard]] bool addressExists(std::string_view address);
    [[nodiscard]] SenderRecordPtr newSender();
    [[nodiscard]] SenderRecordPtr sender(std::int64_t id);

    // Address import (see filter/addressimport.h). The queue is made on first use.
    void importAddresses(const QString& file);
    [[nodiscard]] ImportAddressesQueue& importqueue();
    void importCancel();
    void importFakeStart(std::string_view source);
    void importFakeStop();

protected:
    [[nodiscard]] std::shared_ptr<OVRecord> getNewRecordEvent() override;
    void onTableCreation() override;

private:
    std::mutex myQueueLock;
    std::unique_ptr<ImportAddressesQueue> myImportQueue;
};
using SenderTablePtr = std::shared_ptr<SenderTable>;
