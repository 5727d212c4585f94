/*
 * Builds the rows kestrixctl prints for accounts, messages and senders by reading the account
 * model, the e-mail database and CoreModels::database() directly. accounts() is the base: it
 * collects every AccountRecord in the accounts model, sorted by id, and account() and
 * accountRows() build on it. port() and security() turn a record's connection settings into the
 * values an account row shows. messageRows() and senderRows() turn SQL result sets into
 * CtlRows::Row lists of key/value pairs in a fixed column order. The existence checks let commands
 * reject an unknown id before they touch a record.
 */
#include "tools/ctllists.h"

#include "filter/senders.h"
#include "model/coremodels.h"
#include "model/mailboxes.h"
#include "retrieval/accountmodels.h"
#include "retrieval/passwordcommand.h"
#include "tools/output.h"

#include <algorithm>

namespace CtlLists {

// Values in the model that are not AccountRecord objects are skipped, and a null model gives an
// empty list; the sort by accountID keeps the listing order the same whatever order data() yields.
std::vector<AccountRecordPtr> accounts() {
    std::vector<AccountRecordPtr> out;
    if (const OVModelPtr model = AccountModels::accountsModel()) {
        for (const auto& [key, value] : model->data()) {
            if (auto record = value.toObject<AccountRecord>())
                out.push_back(std::move(record));
        }
    }
    std::sort(out.begin(), out.end(), [](const AccountRecordPtr& a, const AccountRecordPtr& b) {
        return a->accountID() < b->accountID();
    });
    return out;
}

// A linear scan over a fresh, sorted copy of all accounts, so each call reads the whole model
// again.
AccountRecordPtr account(std::int64_t id) {
    for (AccountRecordPtr& record : accounts()) {
        if (record->accountID() == id)
            return record;
    }
    return nullptr;
}

// Maps the setting back to the words the add command takes. Any value other than NoSSL and
// RequireStartTls reads as "tls", including the SSLWhenPossible that CtlTool::newAccount stores
// for "tls", so an account added with security tls lists as tls.
std::string security(AccountRecordCore& account) {
    switch (account.ssl()) {
    case OVMailConnectionSettings::NoSSL:
        return "none";
    case OVMailConnectionSettings::RequireStartTls:
        return "starttls";
    default:
        return "tls";
    }
}

// A custom port wins. Otherwise the port depends on whether implicitTls() holds for the setting: a
// TLS-from-the-start account without a custom port reports defaultSSLPort(), and other accounts
// report defaultPort().
int port(AccountRecordCore& account) {
    if (account.useCustomPort())
        return account.originalPort();
    return OVMailConnectionSettings::implicitTls(account.ssl()) ? account.defaultSSLPort()
                                                                : account.defaultPort();
}

// The order of the pairs is both the column order of the text output and the key order of the
// JSON. passwordCommand only shows whether a command is stored, never the command itself.
CtlRows::Row accountRow(AccountRecordCore& account) {
    return {{"id", account.accountID()},
            {"description", account.description()},
            {"protocol", account.protocolDescription()},
            {"server", account.mailserver()},
            {"port", port(account)},
            {"user", account.username()},
            {"security", security(account)},
            {"enabled", account.enabled()},
            {"proxied", account.proxied()},
            {"email", account.emailaddress()},
            {"passwordCommand", !PasswordCommands::commandOf(account.accountID()).empty()}};
}

std::vector<CtlRows::Row> accountRows() {
    std::vector<CtlRows::Row> rows;
    for (const AccountRecordPtr& record : accounts())
        rows.push_back(accountRow(*record));
    return rows;
}

std::vector<CtlRows::Row> messageRows(const std::string& mailbox, int limit) {
    const std::optional<Mailboxes::Mailbox> box = Mailboxes::named(mailbox);
    // An unknown mailbox name raises OVException, which CtlTool::run turns into a LocalError exit.
    if (!box)
        throw OVException("There is no mailbox called " + mailbox + ".");
    // The WHERE text comes from Mailboxes::whereClause. The tie-break on emailid keeps messages
    // with the same download time in a fixed order, highest id first.
    OVStatement query{"SELECT emailid, status, score, folder, accountid, downloaded, fromF, "
                      "subjectF, toF FROM email WHERE " +
                          Mailboxes::whereClause(*box) + " ORDER BY downloaded DESC, emailid DESC",
                      {}};
    // Only a positive limit adds LIMIT, and the limit is bound as a parameter. 0, or any negative
    // value, returns every matching message.
    if (limit > 0) {
        query.sql += " LIMIT ?";
        query.params.emplace_back(limit);
    }
    std::vector<CtlRows::Row> rows;
    for (OVRecordSet found = CoreModels::emailDatabase()->select(query); !found.eof();
         found.moveNext()) {
        // status is read once and printed both as a number and as the verdict text from
        // FilterOutput::verdict.
        const int status = found.field("status").toInt();
        rows.push_back({{"id", found.field("emailid").toInt64()},
                        {"status", status},
                        {"verdict", std::string(FilterOutput::verdict(status))},
                        {"score", found.field("score").toInt64()},
                        {"folder", found.field("folder").toInt64()},
                        {"account", found.field("accountid").toInt64()},
                        {"downloaded", found.field("downloaded").toString()},
                        {"from", found.field("fromF").toString()},
                        {"subject", found.field("subjectF").toString()},
                        {"to", found.field("toF").toString()}});
    }
    return rows;
}

namespace {

// The table and key names are the program's own.
bool rowExists(const OVDatabasePtr& database, std::string_view table, std::string_view key,
               std::int64_t id) {
    // The id is bound as a parameter, while the column and table names are pasted into the SQL
    // text, so callers pass only fixed names. The result is true when at least one row matches.
    const std::string column(key);
    return !database
                ->select({"SELECT " + column + " FROM " + std::string(table) + " WHERE " + column +
                              " = ?",
                          {id}})
                .eof();
}

} // namespace

// Messages are in the e-mail database and senders in CoreModels::database(). The two checks differ
// only in database, table and key column.
bool messageExists(std::int64_t id) {
    return rowExists(CoreModels::emailDatabase(), "email", "emailid", id);
}

bool senderExists(std::int64_t id) {
    return rowExists(CoreModels::database(), "senders", "senderID", id);
}

std::vector<CtlRows::Row> senderRows() {
    std::vector<CtlRows::Row> rows;
    // kind and headerfield are stored as numbers and printed as the labels SenderRecordCore gives
    // them. Rows come in senderID order.
    for (OVRecordSet found = CoreModels::database()->select(
             {"SELECT senderID, address, kind, headerfield FROM senders ORDER BY senderID", {}});
         !found.eof(); found.moveNext()) {
        rows.push_back(
            {{"id", found.field("senderID").toInt64()},
             {"address", found.field("address").toString()},
             {"kind", SenderRecordCore::kindLabel(found.field("kind").toInt())},
             {"header", SenderRecordCore::fieldLabel(found.field("headerfield").toInt())}});
    }
    return rows;
}

} // namespace CtlLists
