/*
 * Builds the table "email", its model and the bulk statements on stored messages. setup either
 * adds a new EmailTable to the database or takes the one already there, then points a model of the
 * same name at it. Because getNewRecordEvent makes every record an EmailRecordCore, the other
 * accessors can cast without checking. Each trash operation sends one statement through the
 * table's database, gives space back with VACUUM when it can, and then broadcasts an event from
 * the model. Hooks are copied in and out under a mutex.
 */
#include "model/emailtable.h"

#include "core/exceptions.h"
#include "core/log.h"
#include "model/messagetypes.h"

namespace {

// The statement as the log shows it: each "?" replaced by its value, numbers bare and other
// values quoted, which is how these statements have always been written to the log. Only for
// reading; the engine gets the statement with its bound values.
std::string loggedStatement(const OVStatement& statement) {
    // next counts the parameters already used, and a "?" past the last parameter is copied as it
    // is. Example: "a = ? AND b < ?" with {99, "x"} logs as "a = 99 AND b < 'x'".
    std::string out;
    std::size_t next = 0;
    for (const char c : statement.sql) {
        if (c != '?' || next >= statement.params.size()) {
            out += c;
            continue;
        }
        const OVVariant& value = statement.params[next++];
        const std::string text = OVDatabase::asString(value);
        out += value.isNumeric() ? text : "'" + text + "'";
    }
    return out;
}

} // namespace

// Cache mode 0 keeps no records in memory, which is what setup promises for the model.
EmailTable::EmailTable() : OVTableIO(std::string(kName), std::string(EmailColumns::primaryKey)) {
    addFields(EmailColumns::all);
    setCacheMode(0);
}

std::shared_ptr<EmailTable> EmailTable::setup(const OVDatabasePtr& database) {
    // A fresh EmailTable is built even when one is already registered. A null result from the cast
    // means a table of another class holds the name "email".
    const auto table = std::dynamic_pointer_cast<EmailTable>(
        DatabaseGlobals::tableOrAdd(database, kName, std::make_shared<EmailTable>()));
    if (!table)
        throw OVException("the table \"email\" is registered with another class");
    // The model is registered under the same name as the table, and its I/O is this table.
    auto model = std::make_shared<OVModel>();
    model->setName(std::string(kName));
    model->setSavemode(2);
    model->setIO(table);
    OVModelGlobals::setModel(kName, model);
    return table;
}

std::shared_ptr<EmailTable> EmailTable::registered() {
    const auto table = std::dynamic_pointer_cast<EmailTable>(DatabaseGlobals::table(kName));
    if (!table)
        throw OVException("the table \"email\" is registered with another class");
    return table;
}

// Each index covers one column only: folder, accountID, downloaded and status.
void EmailTable::onTableCreation() {
    // The index names keep the spelling that files made by earlier versions hold.
    for (const char* column : {"folder", "accountID", "downloaded", "status"})
        createIndex({column});
}

// This is the factory for every record of the table, which is why newRecord and record may use
// static_pointer_cast. shared_from_this needs the table to be owned by a shared_ptr, as setup's
// make_shared ensures.
std::shared_ptr<OVRecord> EmailTable::getNewRecordEvent() {
    return std::make_shared<EmailRecordCore>(shared_from_this());
}

EmailRecordCorePtr EmailTable::newRecord() {
    return std::static_pointer_cast<EmailRecordCore>(getNewRecord());
}

EmailRecordCorePtr EmailTable::newCollectedRecord(std::string_view source, std::string uid,
                                                  double size, int number) {
    EmailRecordCorePtr record = newRecord();
    record->fillFromMessageSource(source, std::move(uid), size, number);
    return record;
}

EmailRecordCorePtr EmailTable::record(std::int64_t id) {
    return std::static_pointer_cast<EmailRecordCore>(getRecord(id));
}

// Hooks are replaced as a whole under the lock, so a reader never sees half of an old set and half
// of a new one.
void EmailTable::setHooks(EmailRecordHooks hooks) {
    std::lock_guard guard(myHooksLock);
    myHooks = std::move(hooks);
}

// A copy is returned, so callers run the hooks without holding the lock.
EmailRecordHooks EmailTable::hooks() const {
    std::lock_guard guard(myHooksLock);
    return myHooks;
}

// db() is null until the table is registered with a database.
OVDatabasePtr EmailTable::requireDatabase() const {
    OVDatabasePtr database = db();
    if (!database)
        throw OVDatabaseException("table email is not registered with a database");
    return database;
}

void EmailTable::vacuum() {
    const OVDatabasePtr database = requireDatabase();
    // Inside a transaction the VACUUM is skipped, and the space stays in use until a later call.
    if (!database->inTransactionOnThisThread())
        database->execute({"Vacuum", {}});
}

void EmailTable::broadcastFromModel(std::string_view eventName) {
    // Without a model the change happens silently and no view is told.
    if (const auto owner = model())
        owner->broadcast(std::make_shared<OVEvent>(std::string(eventName)));
}

void EmailTable::emptyTrash() {
    requireDatabase()->execute(
        {"DELETE FROM email WHERE folder = ?", {static_cast<int>(MailFolders::Trash)}});
    vacuum();
    // The event goes out after the rows are gone, so views that reload see the new state.
    broadcastFromModel("TrashEmptied");
}

void EmailTable::decomposeTrash(const OVDate& before) {
    // The comparison is strict: a message whose trash date equals before stays in the trash.
    const OVStatement statement{"DELETE FROM email WHERE folder =? AND trashdate < ?",
                                {static_cast<int>(MailFolders::Trash), before.sqlDateTime()}};
    OVLog::AddLogEntry("EmailTable.decomposeTrash: " + loggedStatement(statement));
    requireDatabase()->execute(statement);
    vacuum();
    broadcastFromModel("TrashDecomposed");
}

void EmailTable::trashMarkedMail() {
    const int trash = MailFolders::Trash;
    // A message that is never to be trashed holds the text NULL, which sorts after every date.
    const OVStatement statement{"UPDATE email SET folder = ? WHERE folder != ? AND trashdate < ?",
                                {trash, trash, OVDate().sqlDateTime()}};
    OVLog::AddDebugEntry("EmailTable.trashMarkedMail: " + loggedStatement(statement));
    requireDatabase()->execute(statement);
    broadcastFromModel("OldMailTrashed");
}

// With accountID -1 and deliver false, these messages no longer match offeredTo for any account.
void EmailTable::TrashMailForAccount(std::int64_t accountID) {
    requireDatabase()->executeOrRaise(
        {"update email SET folder = ?, deliver = ?, accountID = ? where accountID = ?",
         {static_cast<int>(MailFolders::Trash), false, -1, accountID}},
        "There was a problem trashing mail for account. \\1 \\2");
}

EmailRecordCorePtr EmailTable::MessageByUID_(std::string_view uid, std::int64_t accountID) {
    try {
        const OVRecordSet rows = query(
            OVQuery().where(EmailColumns::uid, uid).where(EmailColumns::accountid, accountID));
        return std::dynamic_pointer_cast<EmailRecordCore>(rows.record());
    } catch (const QuittingNow&) {
        throw;
    } catch (const std::exception&) {
        return nullptr; // a look-up that fails finds nothing
    }
}

std::vector<std::int64_t> EmailTable::idsOfMessagesToBeFiltered() {
    std::vector<std::int64_t> ids;
    // Only ids are read, so callers can load each record on its own, and mail in the trash is left
    // out.
    for (OVRecordSet rows = query("select emailid from email where status=? AND folder <> ?",
                                  {static_cast<int>(MessageTypes::WaitingToBeFiltered),
                                   static_cast<int>(MailFolders::Trash)});
         !rows.eof(); rows.moveNext())
        ids.push_back(rows.id());
    return ids;
}
