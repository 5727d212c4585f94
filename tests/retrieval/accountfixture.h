// Test support for the account tables: fresh settings and accounts files in a private folder,
// the account models set up on them as a program does at start, and a look at the files from
// outside through SQLite's own C API.
#pragma once

#include "model/coremodels.h"
#include "persistence/sqlitedatabase.h"
#include "retrieval/accountmodels.h"

#include "tests/support/datafixture.h"
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

namespace KestrixTest {

class AccountFixture : public KestrixTest::FreshDataTest {
protected:
    // What a program does at start: open both files and set the account models up.
    void open() override {
        myMainDb = OVSQLiteDatabase::open(mainFile());
        myAccountsDb = OVSQLiteDatabase::open(accountsFile());
        CoreModels::setDatabase(myMainDb);
        CoreModels::setAccountsDatabase(myAccountsDb);
        AccountModels::setupDesktopDBs();
    }
    [[nodiscard]] QString mainFile() const {
        return myDir.filePath(QStringLiteral("Kestrix Settings.db"));
    }
    [[nodiscard]] QString accountsFile() const {
        return myDir.filePath(QStringLiteral("Email Accounts.db"));
    }

    [[nodiscard]] static AccountsTablePtr accounts() { return AccountModels::accountsTable(); }
    [[nodiscard]] static OutAccountsTablePtr outAccounts() {
        return AccountModels::outAccountsTable();
    }
    [[nodiscard]] static AccountRecordPtr newAccount() {
        return std::dynamic_pointer_cast<AccountRecord>(accounts()->getNewRecord());
    }
    [[nodiscard]] static OutAccountRecordPtr newOutAccount() {
        return std::dynamic_pointer_cast<OutAccountRecord>(outAccounts()->getNewRecord());
    }
    // A saved incoming account.
    static AccountRecordPtr addAccount(const std::string& username, const std::string& server,
                                       const std::string& address = {}) {
        auto account = newAccount();
        account->setUsername(username);
        account->setMailserver(server);
        account->setEmailaddress(address);
        account->save();
        return account;
    }

    // The first column of every row of the query, as text (SQL NULL as "<null>"), read through
    // a connection of its own.
    [[nodiscard]] static std::vector<std::string> columnFromFile(const QString& file,
                                                                 const char* sql) {
        sqlite3* raw = nullptr;
        const int opened =
            sqlite3_open_v2(file.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
        const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
        EXPECT_EQ(opened, SQLITE_OK) << file.toStdString();
        std::vector<std::string> out;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(raw, sql, -1, &statement, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(raw);
            return out;
        }
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(statement, 0);
            out.emplace_back(text ? reinterpret_cast<const char*>(text) : "<null>");
        }
        sqlite3_finalize(statement);
        return out;
    }

    OVDatabasePtr myMainDb;
    OVDatabasePtr myAccountsDb;
};

} // namespace KestrixTest
