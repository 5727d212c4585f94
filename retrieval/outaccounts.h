// Retrieval layer: outgoing (SMTP) accounts, the table "OutAccounts" of the main database and
// the model "OutAccounts" that caches every row. Spam reports are sent through the one enabled
// account.
//
// Write rules that setField adds to the password rule of MailAccountRecord (the keychain item
// carries the protocol "smtp"):
//  - "mailserver" also becomes the description.
//  - "enabled" = true first disables and saves every other cached account, so that at most one
//    is enabled.
#pragma once

#include "retrieval/accountsignins.h"
#include "retrieval/mailaccount.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The outgoing account's own columns, after the shared ones, in the order of the stored schema.
namespace OutAccountColumns {
inline constexpr OVColumn accountType{"accountType", "integer"};
inline constexpr OVColumn authtype{"authtype", "integer"};
inline constexpr OVColumn usecustomport{"usecustomport", "boolean"};
inline constexpr OVColumn port{"port", "integer"};
inline constexpr std::array own{accountType, authtype, MailAccountColumns::ssl, usecustomport,
                                port};
} // namespace OutAccountColumns

class OutAccountRecordCore : public MailAccountRecord {
public:
    using MailAccountRecord::MailAccountRecord;

    static constexpr int kDefaultPort = 25;

    // Kept for the editor; sending reads neither these two nor ssl.
    [[nodiscard]] int accountType() { return field(OutAccountColumns::accountType).toInt(); }
    [[nodiscard]] int authtype() { return field(OutAccountColumns::authtype).toInt(); }
    [[nodiscard]] bool usecustomport() { return field(OutAccountColumns::usecustomport).toBool(); }
    [[nodiscard]] int port() { return field(OutAccountColumns::port).toInt(); }
    [[nodiscard]] int defaultPort() const { return kDefaultPort; }

    void setAccountType(int value) { setField(OutAccountColumns::accountType, value); }
    void setAuthtype(int value) { setField(OutAccountColumns::authtype, value); }
    void setUsecustomport(bool value) { setField(OutAccountColumns::usecustomport, value); }
    void setPort(int value) { setField(OutAccountColumns::port, value); }

    void setField(std::string_view name, OVVariant value) override;

protected:
    [[nodiscard]] std::string passwordProtocol() override { return "smtp"; }
    [[nodiscard]] std::string_view signInAccounts() override { return AccountSignIns::kOutgoing; }
    void setDefaultValues() override;

private:
    void disableTheOthers();
};

// The account as the programs use it; sending a report through it comes with the report
// sender.
class OutAccountRecord : public OutAccountRecordCore {
public:
    using OutAccountRecordCore::OutAccountRecordCore;
};
using OutAccountRecordPtr = std::shared_ptr<OutAccountRecord>;

class OutAccountsTable : public MailAccountsTable {
public:
    static constexpr const char* kName = "OutAccounts";

    OutAccountsTable();

    // The id of the enabled account; -1 when none is (or the query fails, which is logged).
    [[nodiscard]] std::int64_t enabledAccount();
    // somePasswordsMissing: see MailAccountsTable.

protected:
    [[nodiscard]] std::shared_ptr<OVRecord> getNewRecordEvent() override;
};
using OutAccountsTablePtr = std::shared_ptr<OutAccountsTable>;
