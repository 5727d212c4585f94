// Persistence layer: the database file on SQLite, driven through its C API.
//
// Each file is opened in WAL mode (readers never block the writer of the other program) with
// a busy time-out, so that a statement that meets the other program's write lock waits for it
// instead of failing. Prepared statements are kept by their text: the statements this layer
// builds repeat with the same text and differ only in their bound values.
#pragma once

#include "persistence/database.h"

#include <QString>
#include <memory>
#include <string>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

class OVSQLiteDatabase : public OVDatabase {
public:
    static constexpr int kBusyTimeoutMs = 10000;

    // Opens the file, creating it when it does not exist. Raises "Unable to create database
    // file '<path>': <engine message>" when it cannot.
    [[nodiscard]] static std::shared_ptr<OVSQLiteDatabase> open(const QString& file);
    // A connection of its own that only reads an existing file, for a thread that reads much
    // (a list's rows) without waiting on the program's shared connection. Raises when the file
    // cannot be opened.
    [[nodiscard]] static std::shared_ptr<OVSQLiteDatabase> openReadOnly(const QString& file);
    ~OVSQLiteDatabase() override;

    // Closes the connection; later statements fail.
    void dbClose();
    [[nodiscard]] QString file() const { return connSettings().databaseFile; }

protected:
    OVSQLiteDatabase() = default;
    void SetupConnectionSettings(const OVDatabaseConnectionSettings& settings) override;
    bool Connect() override { return myDb != nullptr; }
    [[nodiscard]] std::string AutoIncrementTypeName() const override { return "INTEGER"; }
    [[nodiscard]] std::vector<std::string>
    translateTypes(const std::vector<std::string>& types) const override {
        return types;
    }
    [[nodiscard]] std::vector<std::string> tableNames() override;
    void engineExecute(const OVStatement& statement) override;
    [[nodiscard]] OVRecordSet engineSelect(const OVStatement& statement) override;
    void engineExecuteValues(const std::string& sql, const std::vector<OVVariant>& values) override;
    [[nodiscard]] std::int64_t getAutoID() override;

private:
    struct StatementDeleter {
        void operator()(sqlite3_stmt* statement) const noexcept;
    };
    using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementDeleter>;
    class Cursor;

    void pragma(const char* sql);
    [[nodiscard]] sqlite3_stmt* prepared(const std::string& sql);
    void bind(sqlite3_stmt* statement, const std::vector<OVVariant>& params);
    [[noreturn]] void raiseEngineError(int code);

    sqlite3* myDb = nullptr;
    bool myReadOnly = false;
    std::unordered_map<std::string, StatementPtr> myStatements;
};
