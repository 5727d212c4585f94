// Retrieval layer: incoming mail accounts, the table "Accounts" of the accounts database and
// the model "Accounts" that caches every row.
//
// An account names one POP3 or IMAP mailbox that the agent empties and filters. The desktop
// program edits the rows, the agent reads them; both use these classes.
//
// An account record is, from the bottom up, AccountRecordCore (columns and write rules,
// retrieval/accountcore.h), AccountRecordFetchable (the fetch, retrieval/fetchaccount.h) and
// AccountRecord.
#pragma once

#include "retrieval/fetchaccount.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The account as the programs use it.
class AccountRecord : public AccountRecordFetchable {
public:
    using AccountRecordFetchable::AccountRecordFetchable;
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
