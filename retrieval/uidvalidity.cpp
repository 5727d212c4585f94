/*
 * Keeps one UIDVALIDITY per account in the e-mail database and reacts when an account's value
 * changes. setup registers the table with the database, recorded reads an account's value, and
 * renew compares a new value with it inside one transaction. On a change, renew clears the
 * account's UID rows and suffixes the stored messages' UIDs with the old value before writing the
 * new one. ovStoredCopy finds an already stored message by Message-ID and size.
 */
#include "retrieval/uidvalidity.h"

#include "model/emailtable.h"
#include "model/messageheaders.h"
#include "retrieval/uids.h"

#include <string>

// The table is keyed by account_id and has a single uidvalidity column.
KXUIDValidityTable::KXUIDValidityTable()
    : OVTable(kName, std::string(UIDValidityColumns::primaryKey)) {
    addFields(UIDValidityColumns::all);
}

KXUIDValidityTablePtr KXUIDValidityTable::setup(const OVDatabasePtr& emailDatabase) {
    // When a table is already registered under kName, the cast yields null unless that table is a
    // KXUIDValidityTable, and the throw below reports it.
    auto table = std::dynamic_pointer_cast<KXUIDValidityTable>(
        DatabaseGlobals::tableOrAdd(emailDatabase, kName, std::make_shared<KXUIDValidityTable>()));
    if (!table)
        throw OVDatabaseException(
            "the table registered as the UIDVALIDITY table is not a KXUIDValidityTable");
    return table;
}

std::optional<std::int64_t> KXUIDValidityTable::recorded(std::int64_t accountID) {
    const OVRecordSet row =
        query("select uidvalidity from " + tableName() + " where account_id = ?", {accountID});
    if (row.eof())
        return std::nullopt;
    return row.field(UIDValidityColumns::uidValidity).toInt64();
}

std::optional<std::int64_t> KXUIDValidityTable::renew(KXUIDsTable& uids, std::int64_t accountID,
                                                      std::int64_t validity) {
    if (validity == 0)
        return std::nullopt;
    // The read and both writes run in one transaction that is committed only at the end.
    OVTransaction transaction(*db());
    const auto before = recorded(accountID);
    // A missing row (nullopt) never equals a value, so a first log-on goes on to the insert; a
    // recorded 7 with validity 7 returns none.
    if (before == validity)
        return std::nullopt;
    if (before) {
        uids.removeUIDsForAccount(accountID);
        // With an old value of 7, uid "42" becomes "42/7"; messages with an empty uid are left as
        // they are.
        db()->execute({"update email set uid = uid || '/' || ? where accountid = ? and uid <> ''",
                       {*before, accountID}});
    }
    // Keyed on account_id, the replace keeps one row per account.
    db()->execute(
        {"insert or replace into " + tableName() + " (account_id, uidvalidity) values (?, ?)",
         {accountID, validity}});
    transaction.commit();
    return before;
}

std::optional<std::int64_t> ovStoredCopy(std::int64_t accountID, std::string_view source,
                                         double size) {
    const auto messageID = [](std::string_view headers) {
        // A field folded right after its name unfolds with a blank in front.
        return std::string(
            MessageHeaders::trimmed(MessageHeaders::unfoldHeaderField("Message-ID", headers)));
    };
    // A source whose headers give no Message-ID yields an empty string and so has no stored copy.
    const std::string wanted = messageID(MessageHeaders::splitMessageSource(source).headers);
    if (wanted.empty())
        return std::nullopt;
    const auto email = EmailTable::registered();
    // Sorting by emailid makes the returned match the lowest id among equal Message-IDs and sizes.
    for (OVRecordSet rows = email->query("select emailid, headers from email where accountid = ? "
                                         "and size = ? order by emailid",
                                         {accountID, size});
         !rows.eof(); rows.moveNext())
        if (messageID(rows.field("headers").toString()) == wanted)
            return rows.field("emailid").toInt64();
    return std::nullopt;
}
