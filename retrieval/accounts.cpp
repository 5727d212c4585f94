/*
 * Implements the incoming accounts table: each query runs through orNeutral, so a failure is
 * logged and yields 0, an empty list or null, and the count queries share one helper that wraps a
 * condition in a count query with bound parameters.
 */
#include "retrieval/accounts.h"

#include "persistence/nullencoder.h"

// --- AccountsTable ------------------------------------------------------------------------

AccountsTable::AccountsTable() : MailAccountsTable(kName, AccountColumns::own) {}

// Each record the table makes is an AccountRecord bound to this table.
std::shared_ptr<OVRecord> AccountsTable::getNewRecordEvent() {
    return std::make_shared<AccountRecord>(shared_from_this());
}

int AccountsTable::count(const char* location, std::string_view where,
                         std::vector<OVVariant> params) {
    return orNeutral(location, 0, [&] {
        // The condition text is inserted as SQL, while the values are bound as parameters.
        const OVRecordSet rows =
            query("Select count(*) as total from " + tableName() + " where " + std::string(where),
                  std::move(params));
        // An empty result counts as 0.
        return rows.eof() ? 0 : rows.field("total").toInt();
    });
}

bool AccountsTable::someAccountEnabled() {
    return count("AccountsTable.someAccountEnabled", "enabled != 0") != 0;
}

std::vector<std::string> AccountsTable::allEmailAddresses() {
    return orNeutral("AccountsTable.allEmailAddresses", std::vector<std::string>(), [this] {
        return addresses("Select username,mailserver,emailaddress "
                         "from " +
                             tableName(),
                         true);
    });
}

std::vector<std::string> AccountsTable::enabledEmailAddresses() {
    return orNeutral("AccountsTable.enabledEmailAddresses", std::vector<std::string>(), [this] {
        return addresses("Select emailaddress from " + tableName() + " where enabled != 0", false);
    });
}

std::vector<std::string> AccountsTable::addresses(const std::string& sql, bool orLogin) {
    std::vector<std::string> out;
    for (OVRecordSet rows = query(sql); !rows.eof(); rows.moveNext()) {
        std::string address = rows.field(AccountColumns::emailaddress).toString();
        // Only the all-addresses query asks for the fallback: user name u on server s becomes u@s.
        if (address.empty() && orLogin)
            address = rows.field(MailAccountColumns::username).toString() + "@" +
                      rows.field(MailAccountColumns::mailserver).toString();
        out.push_back(std::move(address));
    }
    return out;
}

int AccountsTable::IMAPcount() {
    return count("AccountsTable.IMAPcount", "accountType = ?", {AccountRecordCore::IMAP});
}

int AccountsTable::POPcount() {
    return count("AccountsTable.POPcount", "accountType = ? or accountType = ?",
                 {AccountRecordCore::POP3, AccountRecordCore::OldPOP3});
}

int AccountsTable::NumberOfEnabledAccounts(bool proxied) {
    // A row whose "proxied" was never written holds no 1 there and counts as not proxied.
    return count("AccountsTable.NumberOfEnabledAccounts",
                 "enabled != 0 and ifnull(proxied = 1, 0) = ?", {proxied});
}

// True also when there are no enabled accounts at all.
bool AccountsTable::hasOnlyHelperAccounts() {
    return NumberOfEnabledAccounts(true) == 0;
}

AccountRecordPtr AccountsTable::GetAccount(std::string_view mailserver, std::string_view username) {
    return orNeutral("AccountsTable.GetAccount", AccountRecordPtr(), [&] {
        // Stored text is null-encoded; the log-in name of a mail client may hold anything.
        const OVRecordSet rows =
            query(OVQuery()
                      .where(MailAccountColumns::mailserver, OVNullEncoder::nullEncode(mailserver))
                      .where(MailAccountColumns::username, OVNullEncoder::nullEncode(username)));
        // A table without a model gives null even when the row exists.
        const std::shared_ptr<OVModel> owner = model();
        if (rows.eof() || !owner)
            return AccountRecordPtr();
        // Only the first matching row is used, and the record comes from the model's cache by that
        // row's id, not from the query.
        return owner->value(rows.id()).toObject<AccountRecord>();
    });
}
