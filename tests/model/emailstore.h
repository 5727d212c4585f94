// Model tests: a fresh "Kestrix Email.db" per test, set up the way both programs set up their
// mail data, with the table "email" and its model registered.
#pragma once

#include "core/log.h"
#include "model/coremodels.h"
#include "model/emailtable.h"
#include "persistence/sqlitedatabase.h"
#include "tests/support/debugmode.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace KestrixTest {

class EmailStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(myDir.isValid());
        forget();
        myDb = OVSQLiteDatabase::open(myDir.filePath(QStringLiteral("Kestrix Email.db")));
        CoreModels::setEmailDatabase(myDb);
        CoreModels::setupCoreData();
        myTable = EmailTable::registered();
    }
    void TearDown() override {
        myTable.reset();
        forget();
    }
    static void forget() {
        CoreModels::reset();
        DatabaseGlobals::removeAllTables();
        OVModelGlobals::removeAllModels();
    }

    // A saved message of the source, read back from the file as a new record object.
    EmailRecordCorePtr storeAndReload(std::string_view source, int status = 30, int folder = 8) {
        const EmailRecordCorePtr record = myTable->newCollectedRecord(source, "uid-1", 100, 1);
        record->setAccountID(1);
        record->setStatus(status);
        record->setFolder(folder);
        record->save();
        return myTable->record(record->id());
    }
    // The stored text of one column of one row, straight from the file.
    std::string stored(std::int64_t id, const std::string& column) {
        return myDb->select({"SELECT " + column + " FROM email WHERE emailid = ?", {id}})
            .rawField(column)
            .toString();
    }

    QTemporaryDir myDir;
    OVDatabasePtr myDb;
    EmailTablePtr myTable;
};

} // namespace KestrixTest
