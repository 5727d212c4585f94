/*
 * Runs the persistence layer's statements on SQLite. Statements are prepared once and kept by
 * their exact SQL text. Each run binds the parameters, steps through a Cursor that resets the
 * statement afterwards, and either drops the rows or copies them all into an OVRecordSet. Engine
 * failures become an OVDatabaseException carrying the SQLite code. A writable connection is
 * switched to WAL with NORMAL sync; a read-only one is left as the file is.
 */
#include "persistence/sqlitedatabase.h"

#include "persistence/nullencoder.h"

#include <QFileInfo>
#include <sqlite3.h>

namespace {

// Statements kept prepared at most; the layer's statements are few, so this bound is only a
// guard against a caller that builds many distinct texts.
constexpr std::size_t kStatementCacheLimit = 128;

} // namespace

// Steps one prepared statement and resets it on every path, so that a statement kept in the
// cache never holds a read transaction open between uses.
class OVSQLiteDatabase::Cursor {
public:
    // Does not own the statement; the cache does.
    explicit Cursor(sqlite3_stmt* statement) : myStatement(statement) {}
    // Runs on every exit, a throw from bind or step included, so the statement goes back into the
    // cache reset and unbound.
    ~Cursor() {
        sqlite3_reset(myStatement);
        sqlite3_clear_bindings(myStatement);
    }
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;
    [[nodiscard]] int step() { return sqlite3_step(myStatement); }

private:
    sqlite3_stmt* myStatement;
};

void OVSQLiteDatabase::StatementDeleter::operator()(sqlite3_stmt* statement) const noexcept {
    // sqlite3_finalize accepts null, so a failed prepare's empty pointer needs no check.
    sqlite3_finalize(statement);
}

std::shared_ptr<OVSQLiteDatabase> OVSQLiteDatabase::open(const QString& file) {
    std::shared_ptr<OVSQLiteDatabase> database(new OVSQLiteDatabase());
    OVDatabaseConnectionSettings settings;
    settings.databaseFile = file;
    database->ConnectDB(settings);
    return database;
}

std::shared_ptr<OVSQLiteDatabase> OVSQLiteDatabase::openReadOnly(const QString& file) {
    std::shared_ptr<OVSQLiteDatabase> database(new OVSQLiteDatabase());
    // Set before connecting, because the open flags and the journal setup read it.
    database->myReadOnly = true;
    OVDatabaseConnectionSettings settings;
    settings.databaseFile = file;
    database->ConnectDB(settings);
    return database;
}

OVSQLiteDatabase::~OVSQLiteDatabase() {
    dbClose();
}

void OVSQLiteDatabase::dbClose() {
    std::lock_guard guard(myLock);
    // Statements are finalized before the connection closes; under sqlite3_close_v2 a live
    // statement would keep the connection open.
    myStatements.clear();
    if (myDb)
        sqlite3_close_v2(myDb);
    // A null handle makes prepared raise SQLITE_MISUSE and makes a second close do nothing.
    myDb = nullptr;
}

void OVSQLiteDatabase::SetupConnectionSettings(const OVDatabaseConnectionSettings& settings) {
    const QString path = QFileInfo(settings.databaseFile).absoluteFilePath();
    const QByteArray encoded = path.toUtf8();
    // FULLMUTEX opens the connection in serialized mode, so SQLite itself serializes calls from
    // several threads. Only a writer may create the file.
    const int flags = myReadOnly
                          ? SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX
                          : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    sqlite3* db = nullptr;
    const int result = sqlite3_open_v2(encoded.constData(), &db, flags, nullptr);
    if (result != SQLITE_OK) {
        // sqlite3_open_v2 may hand back a handle even on failure; it then holds the message and
        // must still be closed. Without one, the code's generic text is used.
        const std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(result);
        sqlite3_close_v2(db);
        throw OVDatabaseException("Unable to create database file '" + path.toStdString() +
                                  "': " + message);
    }
    myDb = db;
    // The time-out first: switching to WAL itself needs a lock the other program may hold.
    sqlite3_busy_timeout(myDb, kBusyTimeoutMs);
    // Extended codes let the raised exceptions tell, for instance, SQLITE_BUSY_SNAPSHOT from
    // SQLITE_BUSY.
    sqlite3_extended_result_codes(myDb, 1);
    // The writer chose the journal mode; a reader takes the file as it is.
    if (myReadOnly)
        return;
    try {
        pragma("PRAGMA journal_mode=WAL");
        // In WAL mode NORMAL keeps the file consistent across a crash of either program; only a
        // power failure may lose the last commits.
        pragma("PRAGMA synchronous=NORMAL");
    } catch (const OVDatabaseException& error) {
        // Closes the handle so that a failed setup leaves no open connection behind.
        dbClose();
        throw OVDatabaseException("Unable to create database file '" + path.toStdString() +
                                  "': " + error.what());
    }
}

void OVSQLiteDatabase::pragma(const char* sql) {
    char* message = nullptr;
    const int result = sqlite3_exec(myDb, sql, nullptr, nullptr, &message);
    if (result == SQLITE_OK)
        return;
    // The message is allocated by SQLite and must be released with sqlite3_free, which also
    // accepts null.
    const std::string text = message ? message : sqlite3_errstr(result);
    sqlite3_free(message);
    throw OVDatabaseException(text);
}

std::vector<std::string> OVSQLiteDatabase::tableNames() {
    const OVRecordSet rows =
        engineSelect({"SELECT name FROM sqlite_master WHERE type = 'table'", {}});
    std::vector<std::string> names;
    // A copy is walked, because moveNext changes the position and rows is const.
    for (OVRecordSet cursor = rows; !cursor.eof(); cursor.moveNext())
        names.push_back(cursor.rawField("name").toString());
    return names;
}

sqlite3_stmt* OVSQLiteDatabase::prepared(const std::string& sql) {
    if (!myDb)
        throw OVDatabaseException("DB error: " + std::to_string(SQLITE_MISUSE) +
                                      " - the database is closed",
                                  SQLITE_MISUSE);
    // Keyed by the exact text, so texts that differ only in spacing are prepared separately.
    if (const auto it = myStatements.find(sql); it != myStatements.end())
        return it->second.get();
    sqlite3_stmt* raw = nullptr;
    const int result = sqlite3_prepare_v3(myDb, sql.c_str(), static_cast<int>(sql.size()),
                                          SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    // Wrapped before the result is checked, so the throw in raiseEngineError still finalizes
    // whatever prepare returned.
    StatementPtr statement(raw);
    if (result != SQLITE_OK)
        raiseEngineError(result);
    // A full cache is emptied whole: with 128 statements kept, the next new text leaves only
    // itself cached.
    if (myStatements.size() >= kStatementCacheLimit)
        myStatements.clear();
    return myStatements.emplace(sql, std::move(statement)).first->second.get();
}

void OVSQLiteDatabase::bind(sqlite3_stmt* statement, const std::vector<OVVariant>& params) {
    // SQLite parameters are counted from 1.
    int index = 0;
    for (const OVVariant& value : params) {
        ++index;
        int result = SQLITE_OK;
        switch (value.type()) {
        case OVVariant::Type::Null:
            result = sqlite3_bind_null(statement, index);
            break;
        case OVVariant::Type::Boolean:
        case OVVariant::Type::Integer:
            // Booleans go in as integers, since SQLite has no boolean type.
            result = sqlite3_bind_int64(statement, index, value.toInt64());
            break;
        case OVVariant::Type::Double:
            result = sqlite3_bind_double(statement, index, value.toDouble());
            break;
        default: {
            const std::string text =
                value.type() == OVVariant::Type::String ? value.toString() : asString(value);
            // SQLITE_TRANSIENT makes SQLite copy the bytes, because text is destroyed at the end
            // of this block.
            result = sqlite3_bind_text64(statement, index, text.data(), text.size(),
                                         SQLITE_TRANSIENT, SQLITE_UTF8);
        }
        }
        if (result != SQLITE_OK)
            raiseEngineError(result);
    }
}

void OVSQLiteDatabase::engineExecute(const OVStatement& statement) {
    engineExecuteValues(statement.sql, statement.params); // steps to the end, keeps no rows
}

OVRecordSet OVSQLiteDatabase::engineSelect(const OVStatement& statement) {
    sqlite3_stmt* prepared = this->prepared(statement.sql);
    // Made before binding, so a failing bind still leaves the statement reset.
    Cursor cursor(prepared);
    bind(prepared, statement.params);
    // The column count and names are known from the prepared statement before the first step.
    const int columnCount = sqlite3_column_count(prepared);
    std::vector<std::string> columns;
    for (int i = 0; i < columnCount; ++i)
        columns.emplace_back(sqlite3_column_name(prepared, i));
    std::vector<OVRecordSet::Row> rows;
    int result = SQLITE_ROW;
    // Every row is copied out before returning, so the record set depends on neither the statement
    // nor the connection.
    while ((result = cursor.step()) == SQLITE_ROW) {
        OVRecordSet::Row row;
        row.reserve(static_cast<std::size_t>(columnCount));
        for (int i = 0; i < columnCount; ++i) {
            switch (sqlite3_column_type(prepared, i)) {
            case SQLITE_NULL:
                row.emplace_back();
                break;
            case SQLITE_INTEGER:
                row.emplace_back(sqlite3_column_int64(prepared, i));
                break;
            case SQLITE_FLOAT:
                row.emplace_back(sqlite3_column_double(prepared, i));
                break;
            default: {
                // Text and blobs are both read by byte count, with the size asked after the
                // pointer as SQLite advises; the pointer is null for an empty value, hence the
                // fallback.
                const auto* text = static_cast<const char*>(sqlite3_column_blob(prepared, i));
                const int size = sqlite3_column_bytes(prepared, i);
                row.emplace_back(std::string(text ? text : "", static_cast<std::size_t>(size)));
            }
            }
        }
        rows.push_back(std::move(row));
    }
    // Anything but SQLITE_DONE is an error; the Cursor still resets the statement as the exception
    // leaves.
    if (result != SQLITE_DONE)
        raiseEngineError(result);
    return OVRecordSet(std::move(columns), std::move(rows));
}

void OVSQLiteDatabase::engineExecuteValues(const std::string& sql,
                                           const std::vector<OVVariant>& values) {
    sqlite3_stmt* statement = prepared(sql);
    Cursor cursor(statement);
    bind(statement, values);
    int result = SQLITE_ROW;
    // Any rows are stepped past and dropped.
    while ((result = cursor.step()) == SQLITE_ROW) {
    }
    if (result != SQLITE_DONE)
        raiseEngineError(result);
}

std::int64_t OVSQLiteDatabase::getAutoID() {
    // The rowid of the latest successful INSERT on this connection.
    return sqlite3_last_insert_rowid(myDb);
}

void OVSQLiteDatabase::raiseEngineError(int code) {
    // The connection's message for the last failing call, or the code's generic text once the
    // connection is closed.
    const std::string message = myDb ? sqlite3_errmsg(myDb) : sqlite3_errstr(code);
    throw OVDatabaseException("DB error: " + std::to_string(code) + " - " + message, code);
}
