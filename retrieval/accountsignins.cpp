/*
 * Keeps a sign-in provider per account in the accounts database, keyed by the kind of account list
 * and the account id. Reads are forgiving: a missing table or any error gives an empty provider,
 * and errors are logged. Writes raise on failure and create the table first, and an empty provider
 * deletes the row instead of storing it.
 */
#include "retrieval/accountsignins.h"

#include "core/log.h"
#include "model/coremodels.h"

namespace {

constexpr const char* kTable = "AccountSignIns";

OVDatabasePtr accountsDatabase() {
    OVDatabasePtr database = CoreModels::accountsDatabase();
    // Raised rather than returned, so callers of this helper never see a null database.
    if (!database)
        throw OVException("The accounts database is not open.");
    return database;
}

} // namespace

namespace AccountSignIns {

void setup(const OVDatabasePtr& accountsDatabase) {
    accountsDatabase->execute({std::string("CREATE TABLE IF NOT EXISTS ") + kTable +
                                   " (accounts text NOT NULL, accountid integer NOT NULL, "
                                   "provider text NOT NULL, PRIMARY KEY (accounts, accountid))",
                               {}});
}

std::string providerOf(std::string_view accounts, std::int64_t accountID) {
    try {
        const OVDatabasePtr database = accountsDatabase();
        // Checked first, so a lookup before setup gives an empty provider instead of a logged
        // error.
        if (!database->TableExists(kTable))
            return {};
        const OVRecordSet rows = database->select({std::string("SELECT provider FROM ") + kTable +
                                                       " WHERE accounts = ? AND accountid = ?",
                                                   {std::string(accounts), accountID}});
        return rows.eof() ? std::string() : rows.field("provider").toString();
    } catch (...) {
        OVLog::process(std::current_exception(), "AccountSignIns.providerOf", false);
        return {};
    }
}

void setProvider(std::string_view accounts, std::int64_t accountID, const std::string& provider) {
    const OVDatabasePtr database = accountsDatabase();
    // Creating the table here lets a write succeed even before setup has run.
    setup(database);
    if (provider.empty())
        database->execute(
            {std::string("DELETE FROM ") + kTable + " WHERE accounts = ? AND accountid = ?",
             {std::string(accounts), accountID}});
    else
        database->execute({std::string("INSERT OR REPLACE INTO ") + kTable +
                               " (accounts, accountid, provider) VALUES (?, ?, ?)",
                           {std::string(accounts), accountID, provider}});
}

} // namespace AccountSignIns
