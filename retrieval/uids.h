// Retrieval layer: the message UIDs each account has taken in from its server, the table
// "uids_refactored" of the e-mail database. A recorded UID is skipped by every later session of
// its account; a row scheduled for deletion is deleted from the server at the next log-on; rows
// whose message has left the server are removed at the end of a session.
#pragma once

#include "core/queueitem.h"
#include "persistence/column.h"
#include "persistence/database.h"
#include "persistence/model.h"
#include "persistence/tableio.h"
#include "retrieval/uidvalidity.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace UIDColumns {
inline constexpr std::string_view primaryKey = "id";
// Kept in the schema; never written.
inline constexpr OVColumn userid{"userid", "integer"};
inline constexpr OVColumn accountID{"account_id", "integer"};
inline constexpr OVColumn uid{"uid", "varchar(255)"};
inline constexpr OVColumn scheduledForDeletion{"scheduled_for_deletion", "boolean"};
inline constexpr std::array all{userid, accountID, uid, scheduledForDeletion};
} // namespace UIDColumns

class KXUIDRecord : public OVRecordIO {
public:
    using OVRecordIO::OVRecordIO;

    [[nodiscard]] std::string uid() { return field(UIDColumns::uid).toString(); }
    [[nodiscard]] std::int64_t accountID() { return field(UIDColumns::accountID).toInt64(); }
    [[nodiscard]] bool scheduledForDeletion() {
        return field(UIDColumns::scheduledForDeletion).toBool();
    }
    void setUid(std::string_view value) { setField(UIDColumns::uid, value); }
    void setAccountID(std::int64_t value) { setField(UIDColumns::accountID, value); }
    void setScheduledForDeletion(bool value) { setField(UIDColumns::scheduledForDeletion, value); }

    // A row without a UID would make no message skipped and could never be matched again: it is
    // not written (a debug line says so).
    void save() override;
};
using KXUIDRecordPtr = std::shared_ptr<KXUIDRecord>;

class KXUIDsTable : public OVTableIO {
public:
    static constexpr const char* kName = "uids_refactored";

    KXUIDsTable();

    // The stored row of (uid, account), or null.
    [[nodiscard]] KXUIDRecordPtr Record_(std::string_view uid, std::int64_t accountID);
    // The message's row: the stored one, or a new unsaved row carrying uid and account.
    [[nodiscard]] KXUIDRecordPtr recordOrNew(std::string_view uid, std::int64_t accountID);
    // Every UID recorded for the account, in the order of the rows.
    [[nodiscard]] std::vector<std::string> UIDsForAccount(std::int64_t accountID);
    // The account's UIDs scheduled for deletion from the server.
    [[nodiscard]] std::vector<std::string> UIDsToDelete(std::int64_t accountID);
    // Deletes every row of the account with one statement; raises a level-3 OVException
    // "There was a problem removing UIDs for account. \1 \2" (the engine's message and code).
    void removeUIDsForAccount(std::int64_t accountID);

protected:
    [[nodiscard]] std::shared_ptr<OVRecord> getNewRecordEvent() override;
    void onTableCreation() override;

private:
    [[nodiscard]] std::vector<std::string> uids(const OVQuery& query);
};
using KXUIDsTablePtr = std::shared_ptr<KXUIDsTable>;

// The one model of the table, in save mode 1. It also holds the table of the UIDVALIDITY under
// which the rows were taken.
class KXUIDsModel : public OVModel {
public:
    static constexpr const char* kName = "UIDs";

    // Registers the table and the UIDVALIDITY table with the e-mail database (creating them and
    // their indexes in the file when missing) and makes the model on them; the start-up hands
    // the model to CoreModels.
    static std::shared_ptr<KXUIDsModel> setup(const OVDatabasePtr& emailDatabase);
    KXUIDsModel(KXUIDsTablePtr table, KXUIDValidityTablePtr validity);

    [[nodiscard]] KXUIDsTablePtr Table() const { return myTable; }
    [[nodiscard]] KXUIDValidityTablePtr validityTable() const { return myValidity; }

private:
    KXUIDsTablePtr myTable;
    KXUIDValidityTablePtr myValidity;
};
using KXUIDsModelPtr = std::shared_ptr<KXUIDsModel>;

// An item of the filtering queue that removes the rows of UIDs that have left the server. It
// runs after the messages queued before it, so a message still being filed keeps its row until
// then. UIDs the table does not know are skipped.
class UIDDeletionTask : public QueuableItem {
public:
    UIDDeletionTask(KXUIDsTablePtr table, std::vector<std::string> uids, std::int64_t accountID)
        : myTable(std::move(table)), myUIDs(std::move(uids)), myAccountID(accountID) {}

    void processInQueue() override;
    [[nodiscard]] std::string itemDescription() const override { return {}; }
    void stop() override {}

private:
    KXUIDsTablePtr myTable;
    std::vector<std::string> myUIDs;
    std::int64_t myAccountID;
};
