// Model layer: the table "email" of the e-mail database, which holds every collected message
// (one EmailRecordCore per row), its model "email", and the bulk operations on the trash.
//
// The model is in save mode 2 and caches no record: messages are many and large, so callers
// load them one at a time by id (idsOfMessagesToBeFiltered, MessageByUID_) and drop them. The
// bulk operations are single statements; the model announces them with "TrashEmptied",
// "TrashDecomposed" and "OldMailTrashed" (no parameters), and views reload on those.
//
// Rules that depend on other stores (the UID table, the accounts, the delivery dispositions)
// reach them through hooks that the program installs on the table (EmailRecordHooks). Without
// a hook, the record behaves as the desktop program's does: values are simply stored, and a
// message has no UID row.
#pragma once

#include "core/date.h"
#include "model/emailrecord.h"
#include "persistence/database.h"
#include "persistence/model.h"
#include "persistence/tableio.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct EmailRecordHooks {
    // The message's row in the UID table: the stored row of (uid, account id), or a new unsaved
    // row carrying them. Its flag column is kUIDScheduledColumn.
    std::function<OVRecordPtr(const std::string& uid, std::int64_t accountID)> uidRecord;
    // Whether quarantining the message also marks it for deletion from the server (true for a
    // POP3 account).
    std::function<bool(EmailRecordCore& record)> quarantineDeletesFromServer;
    // Applies the trash preference of the message's type when "retrieved" is written (the
    // message's disposition decides whether and when collected mail goes to the trash). Errors
    // are logged and do not stop the value from being stored.
    std::function<void(EmailRecordCore& record, bool retrieved)> applyTrashPreference;
};

// The UID table's column that says the message is to be deleted from the server.
inline constexpr std::string_view kUIDScheduledColumn = "scheduled_for_deletion";

class EmailTable : public OVTableIO {
public:
    static constexpr std::string_view kName = "email";

    EmailTable();

    // Registers the table "email" with the database (creating it and its indexes the first
    // time) and the model "email" on it, in save mode 2 without a record cache.
    static std::shared_ptr<EmailTable> setup(const OVDatabasePtr& database);
    // The registered table "email"; raises when it was not set up.
    [[nodiscard]] static std::shared_ptr<EmailTable> registered();

    [[nodiscard]] EmailRecordCorePtr newRecord();
    // A new record of a collected message (see EmailRecordCore::fillFromMessageSource); the
    // caller sets the account, status and folder and saves it.
    [[nodiscard]] EmailRecordCorePtr newCollectedRecord(std::string_view source, std::string uid,
                                                        double size, int number);
    // The record of the row; raises when there is none.
    [[nodiscard]] EmailRecordCorePtr record(std::int64_t id);

    // Deletes every message in the trash.
    void emptyTrash();
    // Deletes the messages of the trash whose trash date lies before the date.
    void decomposeTrash(const OVDate& before);
    // Moves to the trash every message whose trash date has passed; a message that is never to
    // be trashed (trash date NULL) stays.
    void trashMarkedMail();
    // Moves the mail of a removed account to the trash, undelivered, with the account id -1.
    // Raises an OVException of level 3 when the engine fails.
    void TrashMailForAccount(std::int64_t accountID);
    // The message with the uid from the account; null when there is none or the look-up fails.
    [[nodiscard]] EmailRecordCorePtr MessageByUID_(std::string_view uid, std::int64_t accountID);
    // The ids of the messages waiting to be filtered (status 30, not in the trash), in the
    // order the engine gives them.
    [[nodiscard]] std::vector<std::int64_t> idsOfMessagesToBeFiltered();

    void setHooks(EmailRecordHooks hooks);
    [[nodiscard]] EmailRecordHooks hooks() const;

protected:
    [[nodiscard]] std::shared_ptr<OVRecord> getNewRecordEvent() override;
    void onTableCreation() override;

private:
    [[nodiscard]] OVDatabasePtr requireDatabase() const;
    // Runs a statement that gives space back: VACUUM when no transaction is open on this
    // thread (it cannot run inside one).
    void vacuum();
    void broadcastFromModel(std::string_view eventName);

    mutable std::mutex myHooksLock;
    EmailRecordHooks myHooks;
};
using EmailTablePtr = std::shared_ptr<EmailTable>;
