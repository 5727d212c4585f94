/*
 * Stores and looks up the UIDs of the uids_refactored table. KXUIDRecord refuses to save a row
 * without a UID, and KXUIDsTable answers look-ups by UID and account. KXUIDsModel::setup registers
 * the table and its UIDVALIDITY table with the e-mail database and builds the model on them.
 * UIDDeletionTask deletes rows one by one from the filtering queue.
 */
#include "retrieval/uids.h"

#include "core/log.h"
#include "persistence/recordset.h"

// --- KXUIDRecord ------------------------------------------------------------------------------

void KXUIDRecord::save() {
    if (uid().empty()) {
        OVLog::AddDebugEntry("MAIL DB: Not saving a UID row without a UID for account " +
                             std::to_string(accountID()));
        return;
    }
    // Only a row with a UID reaches the base class's save.
    OVRecordIO::save();
}

// --- KXUIDsTable ------------------------------------------------------------------------------

KXUIDsTable::KXUIDsTable() : OVTableIO(kName, std::string(UIDColumns::primaryKey)) {
    addFields(UIDColumns::all);
    setCacheMode(0);
}

std::shared_ptr<OVRecord> KXUIDsTable::getNewRecordEvent() {
    return std::make_shared<KXUIDRecord>(shared_from_this());
}

void KXUIDsTable::onTableCreation() {
    // The three indexes serve the look-ups below, which filter by UID, account and the deletion
    // flag.
    createIndex({std::string(UIDColumns::uid.name)});
    createIndex({std::string(UIDColumns::accountID.name)});
    createIndex({std::string(UIDColumns::scheduledForDeletion.name)});
}

KXUIDRecordPtr KXUIDsTable::Record_(std::string_view uid, std::int64_t accountID) {
    // A UID alone can match rows of other accounts, so the account is part of the match.
    const OVRecordSet rows =
        query(OVQuery().where(UIDColumns::uid, uid).where(UIDColumns::accountID, accountID));
    return std::dynamic_pointer_cast<KXUIDRecord>(rows.record());
}

KXUIDRecordPtr KXUIDsTable::recordOrNew(std::string_view uid, std::int64_t accountID) {
    if (KXUIDRecordPtr stored = Record_(uid, accountID))
        return stored;
    // The new row is not saved here; it is written when the caller saves it, and only if its UID
    // is non-empty.
    auto fresh = std::dynamic_pointer_cast<KXUIDRecord>(getNewRecord());
    fresh->setUid(uid);
    fresh->setAccountID(accountID);
    return fresh;
}

std::vector<std::string> KXUIDsTable::UIDsForAccount(std::int64_t accountID) {
    return uids(OVQuery().where(UIDColumns::accountID, accountID));
}

std::vector<std::string> KXUIDsTable::UIDsToDelete(std::int64_t accountID) {
    return uids(OVQuery()
                    .where(UIDColumns::accountID, accountID)
                    .where(UIDColumns::scheduledForDeletion, true));
}

std::vector<std::string> KXUIDsTable::uids(const OVQuery& where) {
    std::vector<std::string> found;
    for (OVRecordSet rows = query(where); !rows.eof(); rows.moveNext())
        found.push_back(rows.field(UIDColumns::uid).toString());
    return found;
}

void KXUIDsTable::removeUIDsForAccount(std::int64_t accountID) {
    // One parameterised statement removes all of the account's rows without loading them.
    db()->executeOrRaise({"delete from " + tableName() + " where account_id = ?", {accountID}},
                         "There was a problem removing UIDs for account. \\1 \\2");
}

// --- KXUIDsModel ------------------------------------------------------------------------------

KXUIDsModel::KXUIDsModel(KXUIDsTablePtr table, KXUIDValidityTablePtr validity)
    : myTable(std::move(table)), myValidity(std::move(validity)) {
    setName(kName);
    setSavemode(1);
}

KXUIDsModelPtr KXUIDsModel::setup(const OVDatabasePtr& emailDatabase) {
    // The table registered under kName is used only when it is a KXUIDsTable; anything else
    // raises.
    auto table = std::dynamic_pointer_cast<KXUIDsTable>(DatabaseGlobals::tableOrAdd(
        emailDatabase, KXUIDsTable::kName, std::make_shared<KXUIDsTable>()));
    if (!table)
        throw OVDatabaseException("the table registered as the UID table is not a KXUIDsTable");
    auto model = std::make_shared<KXUIDsModel>(table, KXUIDValidityTable::setup(emailDatabase));
    model->setIO(std::move(table)); // the table holds the model weakly: after construction
    return model;
}

// --- UIDDeletionTask --------------------------------------------------------------------------

void UIDDeletionTask::processInQueue() {
    for (const std::string& uid : myUIDs) {
        const KXUIDRecordPtr row = myTable->Record_(uid, myAccountID);
        // A UID with no row for this account is skipped; each match is deleted on its own.
        if (!row)
            continue;
        OVLog::AddDebugEntry("MAIL DB: Removing UID " + uid);
        row->deleteRecord();
    }
}
