/*
 * Wraps a database engine: it builds SQL text for creating tables, inserting, updating, deleting
 * and selecting, and binds every value as text to '?' placeholders. Engine calls run under one
 * lock, myLock. A transaction keeps that lock from its begin to its outermost end, and events that
 * models raise meanwhile are held until after the commit. A last-error pair under a separate lock
 * records the outcome of dbSQLExecute for callers that check codes rather than catch. A
 * process-wide registry in DatabaseGlobals maps table names to table objects.
 */
#include "persistence/database.h"

#include "core/asciicase.h"
#include "core/events.h"
#include "core/log.h"
#include "persistence/model.h"
#include "persistence/nullencoder.h"
#include "persistence/table.h"

#include <cmath>
#include <cstdio>

namespace {

// The separator is added only once out is non-empty, so joined({"", "b"}, ",") gives "b", not
// ",b".
std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty())
            out += separator;
        out += item;
    }
    return out;
}

// "#.0": rounded half away from zero to one decimal place, always with that decimal.
std::string oneDecimal(double value) {
    char buffer[64];
    // Worked examples: 2.25 becomes 23/10 and prints "2.3", and 3 prints "3.0". Any further digits
    // are lost, so 2.04 is stored as "2.0".
    std::snprintf(buffer, sizeof buffer, "%.1f", std::round(value * 10.0) / 10.0);
    return buffer;
}

} // namespace

void OVDatabase::ConnectDB(const OVDatabaseConnectionSettings& settings) {
    // The stored copy is what SetupConnectionSettings adjusts before Connect. myConnected then
    // gates TableExists.
    mySettings = settings;
    SetupConnectionSettings(mySettings);
    myConnected = Connect();
    if (!myConnected)
        throw OVDatabaseException("couldn't connect from DB constructor");
}

bool OVDatabase::TableExists(std::string_view name) {
    if (!myConnected)
        throw OVDatabaseException("something terrible happened.");
    std::lock_guard guard(myLock);
    for (const auto& table : tableNames()) {
        // The comparison ignores ASCII case, so an existing table "settings" counts as "Settings".
        if (OVAsciiCase::equal(table, name))
            return true;
    }
    return false;
}

void OVDatabase::addTable(const std::shared_ptr<OVTable>& table) {
    // The table holds its database before CreateTable runs, including while onTableCreationMethod
    // runs.
    table->setDb(shared_from_this());
    CreateTable(*table);
}

void OVDatabase::CreateTable(OVTable& table) {
    // Checking and creating in one IMMEDIATE transaction keeps the other program from creating
    // the same table (and its default rows) between the two steps.
    OVTransaction transaction(*this);
    if (TableExists(table.tableName())) {
        transaction.commit();
        return;
    }
    const OVDictionary& fields = table.fieldNamesAndTypes();
    std::vector<std::string> generic;
    for (const auto& [name, type] : fields)
        generic.push_back(type.toString());
    // The generic types are translated as one list and matched back to field names by index.
    // translateTypes must therefore return one entry per input, in the same order, or at() throws.
    const std::vector<std::string> engineTypes = translateTypes(generic);
    OVDictionary types;
    for (std::size_t i = 0; i < fields.count(); ++i)
        types.setValue(fields.keyAt(i), engineTypes.at(i));
    // A creation error that handleException accepts is passed over: the creation hook still runs
    // and the transaction commits. Any other error rolls back through the transaction's
    // destructor.
    try {
        execute({AssembleCreateString(table, types), {}});
    } catch (const OVDatabaseException& error) {
        if (!handleException(error))
            throw;
    }
    // This runs only for a newly created table and inside the same transaction, so rows it writes
    // commit or roll back with the table.
    table.onTableCreationMethod();
    transaction.commit();
}

std::string OVDatabase::AssembleCreateString(const OVTable& table,
                                             const OVDictionary& types) const {
    // For a table T with key K and types {A: X}, this gives "CREATE TABLE T (K
    // <AutoIncrementTypeName()> PRIMARY KEY, A X)". Names go in unquoted.
    std::string sql = "CREATE TABLE " + table.tableName() + " (" + table.primaryKeyName() + " " +
                      AutoIncrementTypeName() + " PRIMARY KEY";
    for (const auto& [name, type] : types)
        sql += ", " + name + " " + type.toString();
    return sql + ")";
}

void OVDatabase::RemoveTable(const OVTable& table) {
    execute({"DROP TABLE " + table.tableName(), {}});
}

std::int64_t OVDatabase::InsertRecord(const OVTable& table, const OVDictionary& values) {
    try {
        std::vector<std::string> columns;
        std::vector<std::string> placeholders;
        OVStatement statement;
        // The primary key column is skipped, so the engine assigns it. Every other value is bound
        // as text made by asString.
        for (const auto& [name, value] : values) {
            if (OVAsciiCase::equal(name, table.primaryKeyName()))
                continue;
            columns.push_back(name);
            placeholders.emplace_back("?");
            statement.params.emplace_back(asString(value));
        }
        statement.sql = "INSERT INTO " + table.tableName() + " (" + joined(columns, ", ") +
                        ") VALUES (" + joined(placeholders, ", ") + ")";
        // The row id belongs to this insert only while no other statement ran in between.
        std::lock_guard guard(myLock);
        engineExecute(statement);
        return getAutoID();
    } catch (const OVDatabaseException& error) {
        // An engine error is rethrown with the method's name appended and its engine code kept.
        throw OVDatabaseException(std::string(error.what()) + " OVDatabase.InsertRecord.",
                                  error.engineCode());
    }
}

void OVDatabase::UpdateRecord(const OVTable& table, const OVDictionary& values, std::int64_t id) {
    try {
        std::vector<std::string> assignments;
        OVStatement statement;
        for (const auto& [name, value] : values) {
            if (OVAsciiCase::equal(name, table.primaryKeyName()))
                continue;
            assignments.push_back(name + " = ?");
            statement.params.emplace_back(asString(value));
        }
        // When values hold nothing but the primary key there is nothing to set, so no statement
        // runs.
        if (assignments.empty())
            return;
        statement.sql = "UPDATE " + table.tableName() + " SET " + joined(assignments, ", ") +
                        " WHERE " + table.primaryKeyName() + " = ?";
        // The id is bound last to match the WHERE placeholder, which follows all the SET
        // placeholders.
        statement.params.emplace_back(id);
        execute(statement);
    } catch (const OVDatabaseException& error) {
        throw OVDatabaseException(std::string(error.what()) + " OVDatabase.UpdateRecord.",
                                  error.engineCode());
    }
}

void OVDatabase::DeleteRecord(const OVTable& table, std::int64_t id) {
    execute(
        {"DELETE FROM " + table.tableName() + " WHERE " + table.primaryKeyName() + " = ?", {id}});
}

OVRecordSet OVDatabase::SelectOne(std::string_view table, const std::vector<std::string>& columns,
                                  const OVDictionary& where) {
    OVStatement statement = MakeSelect(table, columns, where);
    // LIMIT 1 follows the WHERE clause when there is one.
    statement.sql += " LIMIT 1";
    return select(statement);
}

OVRecordSet OVDatabase::SelectMany(std::string_view table, const std::vector<std::string>& columns,
                                   const OVDictionary& where) {
    return select(MakeSelect(table, columns, where));
}

OVStatement OVDatabase::MakeSelect(std::string_view table, const std::vector<std::string>& columns,
                                   const OVDictionary& where) {
    OVStatement statement;
    std::vector<std::string> conditions;
    for (const auto& [name, value] : where) {
        // Conditions are joined with AND. For {A: "x"} the result is "SELECT c FROM T WHERE A =
        // ?", bound to the encoded "x".
        conditions.push_back(name + " = ?");
        // Compared with the stored form of the text, which records keep NUL-encoded.
        const std::string literal = asString(value);
        statement.params.emplace_back(
            value.type() == OVVariant::Type::String ? OVNullEncoder::nullEncode(literal) : literal);
    }
    statement.sql = MakeSelect(table, joined(columns, ", "), joined(conditions, " AND "));
    return statement;
}

std::string OVDatabase::MakeSelect(std::string_view table, std::string_view columns,
                                   std::string_view where) {
    std::string sql = "SELECT " + std::string(columns) + " FROM " + std::string(table);
    // With an empty where there is no WHERE clause and every row is selected.
    if (!where.empty())
        sql += " WHERE " + std::string(where);
    return sql;
}

std::string OVDatabase::asString(const OVVariant& value) {
    // Every type maps to text: true gives "1", 42 gives "42", 2.25 gives "2.3", null gives "NULL",
    // an invalid date gives the empty string, and an object throws.
    switch (value.type()) {
    case OVVariant::Type::Null:
        return "NULL";
    case OVVariant::Type::Boolean:
        return value.toBool() ? "1" : "0";
    case OVVariant::Type::Integer:
        return std::to_string(value.toInt64());
    case OVVariant::Type::Double:
        return oneDecimal(value.toDouble());
    case OVVariant::Type::String:
        return value.toString();
    case OVVariant::Type::Date: {
        const OVDate date = value.toDate();
        return date.isValid() ? date.sqlDateTime() : std::string();
    }
    case OVVariant::Type::Object:
        throw OVDatabaseException("don't know how to represent an object in a string");
    }
    return {};
}

void OVDatabase::beginTransaction() {
    // Each begin locks myLock once and each end releases it once. The outermost begin keeps the
    // lock until the matching end, so other threads wait while this one keeps running statements.
    myLock.lock();
    if (myTransactionDepth++ > 0)
        return; // joins the transaction this thread already holds
    try {
        myTransactionOwner = std::this_thread::get_id();
        myRollbackOnly = false;
        // BEGIN IMMEDIATE takes the engine's write lock at once rather than at the first write,
        // which CreateTable and writeDefaults rely on.
        engineExecute({"BEGIN IMMEDIATE", {}});
    } catch (...) {
        // On failure the state is reset and the lock released, so no transaction reads as open.
        myTransactionDepth = 0;
        myTransactionOwner = std::thread::id();
        myLock.unlock();
        throw;
    }
}

void OVDatabase::commitTransaction() {
    endTransaction(true);
}

void OVDatabase::rollbackTransaction() {
    endTransaction(false);
}

void OVDatabase::endTransaction(bool commit) {
    if (!inTransactionOnThisThread())
        throw OVDatabaseException("No transaction is open on this thread");
    std::unique_lock guard(myLock, std::adopt_lock); // releases the lock begin took
    // An inner rollback makes the whole transaction rollback-only. The outermost end then rolls
    // back, and when that end was a commit it throws, so the caller learns its work was lost.
    if (!commit)
        myRollbackOnly = true;
    // For begin, begin, end, end, only the second end reaches COMMIT or ROLLBACK.
    if (--myTransactionDepth > 0)
        return;
    myTransactionOwner = std::thread::id();
    // Deferred events are taken out before the transaction ends. On rollback they are dropped;
    // after COMMIT they are broadcast once the lock is released, so listeners can use the
    // database.
    std::vector<DeferredEvent> events = std::move(myDeferredEvents);
    myDeferredEvents.clear();
    const bool rolledBack = myRollbackOnly;
    if (rolledBack) {
        engineExecute({"ROLLBACK", {}});
        guard.unlock();
        if (commit)
            throw OVDatabaseException("The transaction was rolled back by an inner step");
        return;
    }
    try {
        engineExecute({"COMMIT", {}});
    } catch (...) {
        // When COMMIT fails, ROLLBACK runs and the original error is rethrown; the guard releases
        // the lock during unwinding.
        engineExecute({"ROLLBACK", {}});
        throw;
    }
    guard.unlock();
    for (const auto& [model, event] : events) {
        if (const auto alive = model.lock())
            alive->broadcastNow(event);
    }
}

bool OVDatabase::inTransactionOnThisThread() const noexcept {
    // The owner is read from an atomic without myLock, so any thread can ask without blocking on
    // another thread's open transaction.
    return myTransactionOwner.load() == std::this_thread::get_id();
}

bool OVDatabase::deferEvent(const std::weak_ptr<OVModel>& model,
                            const std::shared_ptr<OVEvent>& event) {
    // Returns false outside this thread's transaction, telling the caller to broadcast at once.
    // Models are held weakly, so an event for a model destroyed before the commit is dropped.
    if (!inTransactionOnThisThread())
        return false;
    std::lock_guard guard(myLock);
    myDeferredEvents.push_back({model, event});
    return true;
}

void OVDatabase::CreateIndex(std::string_view indexName, std::string_view tableName,
                             const std::vector<std::string>& columns) {
    const std::string table(tableName);
    // For example, CreateIndex("key", "T", {"A", "B"}) gives "CREATE INDEX IF NOT EXISTS
    // T_key_index ON T(A,B)". Columns are joined without spaces.
    execute({"CREATE INDEX IF NOT EXISTS " + table + "_" + std::string(indexName) + "_index ON " +
                 table + "(" + joined(columns, ",") + ")",
             {}});
}

void OVDatabase::execute(const OVStatement& statement) {
    std::lock_guard guard(myLock);
    engineExecute(statement);
}

OVRecordSet OVDatabase::select(const OVStatement& statement) {
    std::lock_guard guard(myLock);
    return engineSelect(statement);
}

void OVDatabase::executeEach(const std::string& sql, const ValuesSource& next,
                             const FailureSink& failed) {
    std::lock_guard guard(myLock);
    std::vector<OVVariant> values;
    // next fills the cleared values and returns false to stop. On a failing row, failed returns
    // true to go on to the next row or false to stop; with no sink the error propagates. The lock
    // is held for the whole run.
    for (values.clear(); next(values); values.clear()) {
        try {
            engineExecuteValues(sql, values);
        } catch (const OVDatabaseException& error) {
            if (!failed)
                throw;
            if (!failed(error))
                return;
        }
    }
}

void OVDatabase::executeOrRaise(const OVStatement& statement, std::string_view problem) {
    // Turns the failure that dbSQLExecute recorded into a warning-level OVException. The blanks of
    // the problem text are filled with the engine's message and code.
    if (dbSQLExecute(statement))
        return;
    OVException error(
        OVLog::fillintheBlanks(problem, {dbErrorMessage(), std::to_string(dbErrorCode())}));
    error.setLevel(OVException::Warning);
    throw error;
}

bool OVDatabase::dbSQLExecute(const OVStatement& statement) {
    int code = 0;
    std::string message;
    try {
        execute(statement);
    } catch (const OVDatabaseException& error) {
        // An error without an engine code records 1, so a failure never reads as code 0, which
        // means success. Every call overwrites the pair, success included, and all threads share
        // it.
        code = error.engineCode() != 0 ? error.engineCode() : 1;
        message = error.what();
    }
    std::lock_guard guard(myErrorLock);
    myLastErrorCode = code;
    myLastErrorMessage = std::move(message);
    return code == 0;
}

bool OVDatabase::dbError() const {
    return dbErrorCode() != 0;
}

int OVDatabase::dbErrorCode() const {
    std::lock_guard guard(myErrorLock);
    return myLastErrorCode;
}

std::string OVDatabase::dbErrorMessage() const {
    std::lock_guard guard(myErrorLock);
    return myLastErrorMessage;
}

OVTransaction::~OVTransaction() {
    if (!myOpen)
        return;
    // A transaction not committed rolls back when its scope ends. A failure here is logged rather
    // than thrown, because the destructor must not throw.
    try {
        myDatabase.rollbackTransaction();
    } catch (...) {
        OVLog::process(std::current_exception(), "OVTransaction", false);
    }
}

void OVTransaction::commit() {
    // myOpen is cleared first, so a commit that throws is not followed by a second rollback from
    // the destructor.
    myOpen = false;
    myDatabase.commitTransaction();
}

namespace DatabaseGlobals {

namespace {

struct Registry {
    std::mutex lock;
    OVDictionary tables;
};

Registry& registry() {
    // The registry is built on first use, and one instance serves the whole process.
    static Registry instance;
    return instance;
}

std::shared_ptr<OVTable> registered(std::string_view name) {
    std::lock_guard guard(registry().lock);
    return registry().tables.value(name).toObject<OVTable>();
}

} // namespace

void addTable(const OVDatabasePtr& database, std::string_view name,
              const std::shared_ptr<OVTable>& table) {
    static constexpr const char* kDuplicate =
        "trying to add a table with the same name as an already-added table";
    // This first check avoids creating a table under a name already taken. The check is repeated
    // under the lock before storing, because another thread may register the name while the lock
    // is free.
    if (registered(name))
        throw OVDatabaseException(kDuplicate);
    // Creating the table runs statements; the registry's lock is not held meanwhile.
    database->addTable(table);
    std::lock_guard guard(registry().lock);
    if (registry().tables.hasKey(name))
        throw OVDatabaseException(kDuplicate);
    registry().tables.setValue(name, table);
}

void addTable(const OVDatabasePtr& database, const std::shared_ptr<OVTable>& table) {
    addTable(database, table->tableName(), table);
}

std::shared_ptr<OVTable> table(std::string_view name) {
    if (auto found = registered(name))
        return found;
    throw OVDatabaseException("No table named " + std::string(name) + " in tables list");
}

bool tableExists(std::string_view name) {
    return registered(name) != nullptr;
}

std::shared_ptr<OVTable> tableOrAdd(const OVDatabasePtr& database, std::string_view name,
                                    const std::shared_ptr<OVTable>& table) {
    if (auto found = registered(name))
        return found;
    try {
        addTable(database, name, table);
        return table;
    } catch (const OVDatabaseException&) {
        // Another thread registered one first: that one is the table of this name.
        if (auto found = registered(name))
            return found;
        throw;
    }
}

void removeAllTables() {
    // The registry's tables are swapped out under the lock. The local is destroyed after the
    // guard, so the tables are released with the lock already free.
    OVDictionary tables;
    std::lock_guard guard(registry().lock);
    std::swap(tables, registry().tables);
}

// Doubles each single quote for use in a SQL string literal: it's becomes it''s.
std::string singleto2singlequotes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out;
}

} // namespace DatabaseGlobals
