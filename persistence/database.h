// Persistence layer: the SQL database files and the process-wide table registry.
//
// Statements are built from table and column names that the program itself defines; every
// value reaches the engine as a bound parameter, so no text read from mail, a server, the link
// or the user can change what a statement does. What is stored is still exactly the literal
// text the system has always written: asString() renders each value (booleans 1/0, dates in
// SQL form, floating point to one decimal, null as the text NULL) and that text is bound, so
// the column's affinity treats it as it would the quoted literal.
//
// Concurrency. One re-entrant lock per connection (myLock) is held for the whole of each
// statement, from binding to reading the last row, and for the whole of an explicit
// transaction. Model events raised by the transaction's own thread while it is open are held
// back and delivered after COMMIT, with no lock held; a rollback drops them, because what they
// announce never happened. Between processes, the file is in WAL mode with a busy time-out,
// and transactions begin IMMEDIATE, so that a writer waits for the other program instead of
// failing with "database is locked".
#pragma once

#include "core/dictionary.h"
#include "core/variant.h"
#include "persistence/recordset.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class OVTable;
class OVModel;
class OVEvent;

// Every error of the database layer; deliberately not an OVException. An error of the engine
// itself carries the engine's error code; the layer's own errors carry none (0).
class OVDatabaseException : public std::runtime_error {
public:
    explicit OVDatabaseException(const std::string& message, int engineCode = 0)
        : std::runtime_error(message), myEngineCode(engineCode) {}
    [[nodiscard]] int engineCode() const noexcept { return myEngineCode; }

private:
    int myEngineCode;
};

struct OVDatabaseConnectionSettings {
    std::string userName;
    std::string databaseName;
    std::string hostName;
    std::string password;
    QString databaseFile;
};

// One statement: SQL text with "?" placeholders and the values bound to them, in order.
struct OVStatement {
    std::string sql;
    std::vector<OVVariant> params;
};

class OVDatabase : public std::enable_shared_from_this<OVDatabase> {
public:
    virtual ~OVDatabase() = default;
    OVDatabase(const OVDatabase&) = delete;
    OVDatabase& operator=(const OVDatabase&) = delete;

    [[nodiscard]] bool connected() const noexcept { return myConnected; }
    [[nodiscard]] const OVDatabaseConnectionSettings& connSettings() const noexcept {
        return mySettings;
    }

    // Whether the file holds a table of that name (compared without case).
    [[nodiscard]] bool TableExists(std::string_view name);
    // Binds the table to this database and creates it in the file when it is not there.
    void addTable(const std::shared_ptr<OVTable>& table);
    // Creates the table, then runs its onTableCreation hook, in one transaction, unless the
    // file already holds it; an existing table is used exactly as it is.
    void CreateTable(OVTable& table);
    [[nodiscard]] std::string AssembleCreateString(const OVTable& table,
                                                   const OVDictionary& types) const;
    void RemoveTable(const OVTable& table);

    // The new row's id.
    std::int64_t InsertRecord(const OVTable& table, const OVDictionary& values);
    void UpdateRecord(const OVTable& table, const OVDictionary& values, std::int64_t id);
    void DeleteRecord(const OVTable& table, std::int64_t id);

    OVRecordSet SelectOne(std::string_view table, const std::vector<std::string>& columns,
                          const OVDictionary& where);
    OVRecordSet SelectMany(std::string_view table, const std::vector<std::string>& columns,
                           const OVDictionary& where);
    // Columns joined by ", "; one "name = ?" per condition, joined by " AND ".
    [[nodiscard]] static OVStatement MakeSelect(std::string_view table,
                                                const std::vector<std::string>& columns,
                                                const OVDictionary& where);
    [[nodiscard]] static std::string MakeSelect(std::string_view table, std::string_view columns,
                                                std::string_view where);

    // The value as the SQL literal text the system stores (without quotes). Raises for an
    // object; an invalid date gives the empty string.
    [[nodiscard]] static std::string asString(const OVVariant& value);

    // Transactions nest: only the outermost begin and commit reach the engine. While open,
    // the transaction owns the connection: statements of other threads wait.
    void beginTransaction();
    void commitTransaction();
    void rollbackTransaction();
    [[nodiscard]] bool inTransactionOnThisThread() const noexcept;

    // "CREATE INDEX <table>_<name>_index ON <table>(<columns>)" when it does not exist yet.
    void CreateIndex(std::string_view indexName, std::string_view tableName,
                     const std::vector<std::string>& columns);

    // Runs a statement and raises "DB error: <code> - <message>" when the engine fails.
    void execute(const OVStatement& statement);
    // Runs a query; raises on an engine error (an error is never mistaken for "no rows").
    [[nodiscard]] OVRecordSet select(const OVStatement& statement);

    // For writing many rows: runs the statement once for every set of values that `next` puts
    // into its (emptied) argument, until `next` answers false. The text is prepared once and
    // no record set is made. A run that fails is handed to `failed`, which answers whether to
    // go on with the next run (an empty `failed` raises). Neither function may run statements
    // of its own on this database.
    using ValuesSource = std::function<bool(std::vector<OVVariant>& values)>;
    using FailureSink = std::function<bool(const OVDatabaseException& error)>;
    void executeEach(const std::string& sql, const ValuesSource& next,
                     const FailureSink& failed = {});

    // Runs a statement and keeps the outcome for dbError(), dbErrorCode() (the engine's code; 1
    // for a failure that has none), dbErrorMessage().
    bool dbSQLExecute(const OVStatement& statement);
    [[nodiscard]] bool dbError() const;
    [[nodiscard]] int dbErrorCode() const;
    [[nodiscard]] std::string dbErrorMessage() const;
    // Runs a statement that must succeed; on failure raises a warning (level 3) made from the
    // text with \1 = dbErrorMessage() and \2 = dbErrorCode().
    void executeOrRaise(const OVStatement& statement, std::string_view problem);

    // Called by models: holds the event back when this thread has a transaction open here.
    bool deferEvent(const std::weak_ptr<OVModel>& model, const std::shared_ptr<OVEvent>& event);

protected:
    OVDatabase() = default;
    // Stores the settings and connects through the hooks below; raises when that fails.
    void ConnectDB(const OVDatabaseConnectionSettings& settings);

    // Engine hooks.
    virtual void SetupConnectionSettings(const OVDatabaseConnectionSettings& settings) = 0;
    virtual bool Connect() = 0;
    [[nodiscard]] virtual std::string AutoIncrementTypeName() const = 0;
    [[nodiscard]] virtual std::vector<std::string>
    translateTypes(const std::vector<std::string>& types) const = 0;
    [[nodiscard]] virtual std::vector<std::string> tableNames() = 0;
    // Engine primitives; called with myLock held. Each raises OVDatabaseException on failure.
    virtual void engineExecute(const OVStatement& statement) = 0;
    [[nodiscard]] virtual OVRecordSet engineSelect(const OVStatement& statement) = 0;
    // One run of a statement of executeEach; an engine may keep the statement prepared.
    virtual void engineExecuteValues(const std::string& sql, const std::vector<OVVariant>& values) {
        engineExecute({sql, values});
    }
    [[nodiscard]] virtual std::int64_t getAutoID() = 0;
    // Whether an error after CREATE TABLE is handled and is not to be raised.
    [[nodiscard]] virtual bool handleException(const OVDatabaseException&) { return false; }

    std::recursive_mutex myLock;

private:
    struct DeferredEvent {
        std::weak_ptr<OVModel> model;
        std::shared_ptr<OVEvent> event;
    };
    void endTransaction(bool commit);

    OVDatabaseConnectionSettings mySettings;
    bool myConnected = false;
    // Transaction state; written only by the owning thread while it holds myLock.
    std::atomic<std::thread::id> myTransactionOwner{};
    int myTransactionDepth = 0;
    bool myRollbackOnly = false;
    std::vector<DeferredEvent> myDeferredEvents;
    // Outcome of the last dbSQLExecute.
    mutable std::mutex myErrorLock;
    int myLastErrorCode = 0;
    std::string myLastErrorMessage;
};
using OVDatabasePtr = std::shared_ptr<OVDatabase>;

// Holds a transaction for the length of a scope: commit() ends it, leaving the scope without
// commit() rolls it back.
class OVTransaction {
public:
    explicit OVTransaction(OVDatabase& database) : myDatabase(database) {
        myDatabase.beginTransaction();
    }
    ~OVTransaction();
    OVTransaction(const OVTransaction&) = delete;
    OVTransaction& operator=(const OVTransaction&) = delete;
    void commit();

private:
    OVDatabase& myDatabase;
    bool myOpen = true;
};

namespace DatabaseGlobals {

// Registers the table under the name after adding it to the database; raises when a table of
// that name is registered already.
void addTable(const OVDatabasePtr& database, std::string_view name,
              const std::shared_ptr<OVTable>& table);
void addTable(const OVDatabasePtr& database, const std::shared_ptr<OVTable>& table);
// Raises "No table named <name> in tables list" when absent.
[[nodiscard]] std::shared_ptr<OVTable> table(std::string_view name);
// Whether the registry (not the file) holds a table of that name.
[[nodiscard]] bool tableExists(std::string_view name);
// The table registered under the name, after registering `table` there when none was.
std::shared_ptr<OVTable> tableOrAdd(const OVDatabasePtr& database, std::string_view name,
                                    const std::shared_ptr<OVTable>& table);
// Forgets every table; for tests that start over with fresh files.
void removeAllTables();
[[nodiscard]] std::string singleto2singlequotes(std::string_view text);

} // namespace DatabaseGlobals
