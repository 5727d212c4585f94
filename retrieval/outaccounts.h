// Retrieval layer: outgoing (SMTP) accounts, the table "OutAccounts" of the main database and
// the model "OutAccounts" that caches every row. Spam reports are sent through the one enabled
// account.
//
// Write rules that setField adds:
//  - "password" goes to the keychain under the protocol "smtp" (see AccountPassword); the column
//    is written empty.
//  - "mailserver" also becomes the description.
//  - "enabled" = true first disables and saves every other cached account, so that at most one
//    is enabled.
#pragma once

#include "persistence/tableio.h"
#include "retrieval/accountpassword.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class OutAccountRecordCore : public OVRecordIO {
public:
    using OVRecordIO::OVRecordIO;

    static constexpr int kDefaultPort = 25;

    [[nodiscard]] std::int64_t accountID() { return id(); }
    [[nodiscard]] OVVariant userID() { return field("userid"); }
    [[nodiscard]] std::string description() { return text("description"); }
    [[nodiscard]] bool enabled() { return field("enabled").toBool(); }
    [[nodiscard]] std::string username() { return text("username"); }
    [[nodiscard]] std::string mailserver() { return text("mailserver"); }
    // Read from the keychain; never from the column.
    [[nodiscard]] std::string password();
    // Kept for the editor; sending does not read these three.
    [[nodiscard]] int accountType() { return field("accountType").toInt(); }
    [[nodiscard]] int authtype() { return field("authtype").toInt(); }
    [[nodiscard]] int ssl() { return field("ssl").toInt(); }
    [[nodiscard]] bool usecustomport() { return field("usecustomport").toBool(); }
    [[nodiscard]] int port() { return field("port").toInt(); }
    [[nodiscard]] int defaultPort() const { return kDefaultPort; }

    void setUserID(const OVVariant& value) { setField("userid", value); }
    void setDescription(std::string_view value) { setField("description", value); }
    void setEnabled(bool value) { setField("enabled", value); }
    void setUsername(std::string_view value) { setField("username", value); }
    void setMailserver(std::string_view value) { setField("mailserver", value); }
    void setPassword(std::string_view value) { setField("password", value); }
    void setAccountType(int value) { setField("accountType", value); }
    void setAuthtype(int value) { setField("authtype", value); }
    void setSsl(int value) { setField("ssl", value); }
    void setUsecustomport(bool value) { setField("usecustomport", value); }
    void setPort(int value) { setField("port", value); }

    void setField(std::string_view name, OVVariant value) override;
    // Saves the row, then a password that was written before the account had its user name
    // and server.
    void save() override;

protected:
    void setDefaultValues() override;

private:
    [[nodiscard]] std::string text(std::string_view column) { return field(column).toString(); }
    [[nodiscard]] AccountPassword::Key passwordKey();
    void disableTheOthers();

    AccountPassword myPassword;
};

// The account as the programs use it; sending a report through it comes with the report
// sender.
class OutAccountRecord : public OutAccountRecordCore {
public:
    using OutAccountRecordCore::OutAccountRecordCore;
};
using OutAccountRecordPtr = std::shared_ptr<OutAccountRecord>;

class OutAccountsTable : public OVTableIO {
public:
    static constexpr const char* kName = "OutAccounts";

    OutAccountsTable();

    // The id of the enabled account; -1 when none is (or the query fails, which is logged).
    [[nodiscard]] std::int64_t enabledAccount();
    // True when some cached account has no password in the keychain.
    [[nodiscard]] bool somePasswordsMissing();

protected:
    [[nodiscard]] std::shared_ptr<OVRecord> getNewRecordEvent() override;
};
using OutAccountsTablePtr = std::shared_ptr<OutAccountsTable>;
