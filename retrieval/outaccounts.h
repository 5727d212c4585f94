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

#include "retrieval/mailaccount.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class OutAccountRecordCore : public MailAccountRecord {
public:
    using MailAccountRecord::MailAccountRecord;

    static constexpr int kDefaultPort = 25;

    // Kept for the editor; sending reads neither these two nor ssl.
    [[nodiscard]] int accountType() { return field("accountType").toInt(); }
    [[nodiscard]] int authtype() { return field("authtype").toInt(); }
    [[nodiscard]] bool usecustomport() { return field("usecustomport").toBool(); }
    [[nodiscard]] int port() { return field("port").toInt(); }
    [[nodiscard]] int defaultPort() const { return kDefaultPort; }

    void setAccountType(int value) { setField("accountType", value); }
    void setAuthtype(int value) { setField("authtype", value); }
    void setUsecustomport(bool value) { setField("usecustomport", value); }
    void setPort(int value) { setField("port", value); }

    void setField(std::string_view name, OVVariant value) override;

protected:
    [[nodiscard]] std::string passwordProtocol() override { return "smtp"; }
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
