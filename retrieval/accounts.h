// Retrieval layer: incoming mail accounts, the table "Accounts" of the accounts database and
// the model "Accounts" that caches every row.
//
// An account names one POP3 or IMAP mailbox that the agent empties and filters. The desktop
// program edits the rows, the agent reads them; both use these classes.
//
// Write rules that setField adds to the password rule of MailAccountRecord (the typed setters
// are plain calls of it):
//  - "accountType" moves a standard "originalPort" to the new type's standard port and leaves a
//    port the user chose alone.
//  - "originalPort" sets "usecustomport" first: true exactly when the port is neither of the
//    type's standard ports and the connection is secured (ssl not 0).
#pragma once

#include "retrieval/mailaccount.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The incoming account's own columns, after the shared ones, in the order of the stored schema.
namespace AccountColumns {
inline constexpr OVColumn emailaddress{"emailaddress", "varchar"};
inline constexpr OVColumn accountType{"accountType", "integer"};
inline constexpr OVColumn proxied{"proxied", "boolean"};
inline constexpr OVColumn emailAccountID{"emailAccountID", "varchar"};
inline constexpr OVColumn emailProgramName{"emailProgramName", "varchar"};
inline constexpr OVColumn emailProgramCode{"emailProgramCode", "varchar"};
inline constexpr OVColumn usecustomport{"usecustomport", "boolean"};
inline constexpr OVColumn originalPort{"originalPort", "integer"};
inline constexpr std::array own{emailaddress,   accountType,      proxied,
                                emailAccountID, emailProgramName, emailProgramCode,
                                usecustomport,  originalPort,     MailAccountColumns::ssl};
} // namespace AccountColumns

class AccountRecordCore : public MailAccountRecord {
public:
    using MailAccountRecord::MailAccountRecord;

    enum Type { POP3 = 0, IMAP = 1, OldPOP3 = 3 };

    [[nodiscard]] std::string emailaddress() { return text(AccountColumns::emailaddress); }
    [[nodiscard]] int accountType() { return field(AccountColumns::accountType).toInt(); }
    [[nodiscard]] bool proxied() { return field(AccountColumns::proxied).toBool(); }
    [[nodiscard]] std::string emailAccountID() { return text(AccountColumns::emailAccountID); }
    [[nodiscard]] std::string emailProgramName() { return text(AccountColumns::emailProgramName); }
    [[nodiscard]] std::string emailProgramCode() { return text(AccountColumns::emailProgramCode); }
    [[nodiscard]] bool useCustomPort() { return field(AccountColumns::usecustomport).toBool(); }
    [[nodiscard]] int originalPort() { return field(AccountColumns::originalPort).toInt(); }

    void setEmailaddress(std::string_view value) { setField(AccountColumns::emailaddress, value); }
    void setAccountType(int value) { setField(AccountColumns::accountType, value); }
    void setProxied(bool value) { setField(AccountColumns::proxied, value); }
    void setEmailAccountID(std::string_view value) {
        setField(AccountColumns::emailAccountID, value);
    }
    void setEmailProgramName(std::string_view value) {
        setField(AccountColumns::emailProgramName, value);
    }
    void setEmailProgramCode(std::string_view value) {
        setField(AccountColumns::emailProgramCode, value);
    }
    void setUseCustomPort(bool value) { setField(AccountColumns::usecustomport, value); }
    void setOriginalPort(int value) { setField(AccountColumns::originalPort, value); }

    // Derived from a type; -1 means this account's own type.
    [[nodiscard]] std::string accountTypeString(int type = -1);
    [[nodiscard]] std::string protocolDescription(int type = -1);
    [[nodiscard]] int defaultPort(int type = -1);
    [[nodiscard]] int defaultSSLPort(int type = -1);

    void setField(std::string_view name, OVVariant value) override;

protected:
    [[nodiscard]] std::string passwordProtocol() override { return protocolDescription(); }
    void setDefaultValues() override;

private:
    void writeAccountType(OVVariant value);
    void writeOriginalPort(OVVariant value);
};

// The account as the programs use it. The fetch (the server lock and the account watcher's
// hold on the record) will sit between this and AccountRecordCore, in its own class.
class AccountRecord : public AccountRecordCore {
public:
    using AccountRecordCore::AccountRecordCore;
};
using AccountRecordPtr = std::shared_ptr<AccountRecord>;

class AccountsTable : public MailAccountsTable {
public:
    static constexpr const char* kName = "Accounts";

    AccountsTable();

    // The queries below never raise: a failed query is logged and gives the neutral answer
    // (false, 0, an empty list, null).
    [[nodiscard]] bool someAccountEnabled();
    // One address per row: the address, or user name "@" server when the address is empty.
    [[nodiscard]] std::vector<std::string> allEmailAddresses();
    // The address of each enabled row, empty ones included.
    [[nodiscard]] std::vector<std::string> enabledEmailAddresses();
    [[nodiscard]] int IMAPcount();
    [[nodiscard]] int POPcount();
    [[nodiscard]] int NumberOfEnabledAccounts(bool proxied);
    // True when no enabled account is proxied.
    [[nodiscard]] bool hasOnlyHelperAccounts();
    // The cached record of the account with this server and user name.
    [[nodiscard]] AccountRecordPtr GetAccount(std::string_view mailserver,
                                              std::string_view username);
    // somePasswordsMissing: see MailAccountsTable.

protected:
    [[nodiscard]] std::shared_ptr<OVRecord> getNewRecordEvent() override;

private:
    [[nodiscard]] std::vector<std::string> addresses(const std::string& sql, bool orLogin);
    [[nodiscard]] int count(const char* location, std::string_view where,
                            std::vector<OVVariant> params = {});
};
using AccountsTablePtr = std::shared_ptr<AccountsTable>;
