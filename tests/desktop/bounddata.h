// Test support for the bound controls and record editors: fresh "Kestrix Settings.db" and
// display settings for each test, the Settings model in save mode 1, and the file read from
// outside: every write to the settings table is counted by a trigger that the test adds to the
// file through a connection of its own.
#pragma once

#include "model/coremodels.h"
#include "persistence/database.h"
#include "persistence/sqlitedatabase.h"
#include "tests/support/datafixture.h"

#include <QString>
#include <sqlite3.h>

#include <memory>
#include <string>

namespace KestrixTest {

// A connection of the test's own to a database file, as another program has.
class OutsideReader {
public:
    explicit OutsideReader(const QString& file) {
        sqlite3_open_v2(file.toUtf8().constData(), &myDb, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_busy_timeout(myDb, 10000);
    }
    ~OutsideReader() { sqlite3_close_v2(myDb); }
    OutsideReader(const OutsideReader&) = delete;
    OutsideReader& operator=(const OutsideReader&) = delete;

    void execute(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(myDb, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << (error ? error : "");
            sqlite3_free(error);
        }
    }
    // The first column of the first row as text; empty when there is none.
    [[nodiscard]] std::string text(const std::string& sql) {
        std::string out;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(myDb, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
            out = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
        return out;
    }
    [[nodiscard]] int number(const std::string& sql) { return std::stoi("0" + text(sql)); }

private:
    sqlite3* myDb = nullptr;
};

class BoundDataTest : public FreshDataTest {
protected:
    void open() override {
        myDb = OVSQLiteDatabase::open(file("Kestrix Settings.db"));
        CoreModels::setDatabase(myDb);
        CoreModels::setupCoreModels();
        CoreModels::setupDisplayPrefs(file("Display Settings"));
    }
    void SetUp() override {
        FreshDataTest::SetUp();
        myOutside = std::make_unique<OutsideReader>(file("Kestrix Settings.db"));
        myOutside->execute("CREATE TABLE IF NOT EXISTS test_writes (SettingKey, SettingValue);"
                           "CREATE TRIGGER IF NOT EXISTS test_insert AFTER INSERT ON Settings "
                           "BEGIN INSERT INTO test_writes VALUES (new.SettingKey, "
                           "new.SettingValue); END;"
                           "CREATE TRIGGER IF NOT EXISTS test_update AFTER UPDATE ON Settings "
                           "BEGIN INSERT INTO test_writes VALUES (new.SettingKey, "
                           "new.SettingValue); END;");
    }
    void TearDown() override {
        myOutside.reset();
        FreshDataTest::TearDown();
    }

    // The key's value in the file, read from outside.
    [[nodiscard]] std::string stored(const std::string& key) {
        return myOutside->text("SELECT SettingValue FROM Settings WHERE SettingKey = '" + key +
                               "'");
    }
    // How often the key was written to the file since the test began.
    [[nodiscard]] int writes(const std::string& key) {
        return myOutside->number("SELECT count(*) FROM test_writes WHERE SettingKey = '" + key +
                                 "'");
    }

    OVDatabasePtr myDb;
    std::unique_ptr<OutsideReader> myOutside;
};

} // namespace KestrixTest
