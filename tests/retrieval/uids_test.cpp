// The table of message UIDs each account has taken in from its server.
#include "persistence/sqlitedatabase.h"
#include "retrieval/uids.h"
#include "tests/support/datafixture.h"
#include "tests/support/debugmode.h"
#include "tests/support/logcapture.h"

#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

class UIDsTest : public KestrixTest::FreshDataTest {
protected:
    void open() override {
        myDb = OVSQLiteDatabase::open(file("Kestrix Email.db"));
        myModel = KXUIDsModel::setup(myDb);
        myTable = myModel->Table();
    }
    void add(const std::string& uid, std::int64_t account, bool scheduled = false) {
        const KXUIDRecordPtr row = myTable->recordOrNew(uid, account);
        row->setScheduledForDeletion(scheduled);
        row->save();
    }
    [[nodiscard]] Strings column(const std::string& sql) const {
        Strings values;
        for (OVRecordSet rows = myDb->select({sql, {}}); !rows.eof(); rows.moveNext())
            values.push_back(rows.field("v").toString());
        return values;
    }

    OVDatabasePtr myDb;
    KXUIDsModelPtr myModel;
    KXUIDsTablePtr myTable;
};

TEST_F(UIDsTest, TheTableHasItsSchemaAndOneIndexPerLookedUpColumn) {
    EXPECT_EQ(column("SELECT name AS v FROM pragma_table_info('uids_refactored')"),
              (Strings{"id", "userid", "account_id", "uid", "scheduled_for_deletion"}));
    EXPECT_EQ(
        column("SELECT name AS v FROM sqlite_master WHERE type = 'index' AND "
               "tbl_name = 'uids_refactored' AND sql IS NOT NULL ORDER BY name"),
        (Strings{"uids_refactored_account_id_index", "uids_refactored_scheduled_for_deletion_index",
                 "uids_refactored_uid_index"}));
    EXPECT_EQ(myModel->savemode(), 1);
    EXPECT_EQ(myTable->cacheMode(), 0);
}

TEST_F(UIDsTest, EachAccountHasItsOwnUIDsAndItsOwnDeletions) {
    add("shared-uid", 1);
    add("a2", 1, true);
    add("a3", 1);
    add("b1", 2, true);
    EXPECT_EQ(myTable->UIDsForAccount(1), (Strings{"shared-uid", "a2", "a3"}));
    EXPECT_EQ(myTable->UIDsForAccount(2), (Strings{"b1"}));
    // The same UID on another account of the same server is a different message.
    EXPECT_EQ(myTable->Record_("shared-uid", 2), nullptr);
    EXPECT_EQ(myTable->UIDsToDelete(1), (Strings{"a2"}));
    EXPECT_EQ(myTable->UIDsToDelete(2), (Strings{"b1"}));
    EXPECT_TRUE(myTable->UIDsToDelete(3).empty());
    // A stored row is found again rather than added twice.
    add("a3", 1, true);
    EXPECT_EQ(myTable->UIDsForAccount(1), (Strings{"shared-uid", "a2", "a3"}));
    EXPECT_EQ(myTable->UIDsToDelete(1), (Strings{"a2", "a3"}));
}

TEST_F(UIDsTest, ARowWithoutAUIDIsNeverWritten) {
    KestrixTest::DebugMode debug;
    const KXUIDRecordPtr row = myTable->recordOrNew("", 1);
    row->save();
    EXPECT_FALSE(row->exists());
    EXPECT_EQ(column("SELECT count(*) AS v FROM uids_refactored"), Strings{"0"});
}

TEST_F(UIDsTest, RemovingAnAccountTakesAllItsRowsAndLeavesTheOthers) {
    for (int i = 0; i < 50; ++i)
        add("u" + std::to_string(i), 7, i % 2 == 0);
    add("other", 8);
    myTable->removeUIDsForAccount(7);
    EXPECT_TRUE(myTable->UIDsForAccount(7).empty());
    EXPECT_EQ(myTable->UIDsForAccount(8), Strings{"other"});
}

TEST_F(UIDsTest, AFailedRemovalRaisesTheEnginesMessageAndCode) {
    add("kept", 7);
    myDb->execute({"CREATE TRIGGER keep BEFORE DELETE ON uids_refactored "
                   "BEGIN SELECT RAISE(ABORT, 'rows are kept'); END",
                   {}});
    try {
        myTable->removeUIDsForAccount(7);
        FAIL() << "no exception";
    } catch (const OVException& e) {
        // 1811: a constraint that a trigger raised.
        EXPECT_EQ(e.message(), "There was a problem removing UIDs for account. "
                               "DB error: 1811 - rows are kept 1811");
        EXPECT_EQ(e.level(), OVException::Warning);
    }
    EXPECT_EQ(myTable->UIDsForAccount(7), Strings{"kept"});
}

TEST_F(UIDsTest, TheDeletionTaskRemovesTheKnownUIDsOfItsAccountOnly) {
    KestrixTest::DebugMode debug;
    KestrixTest::LogCapture log;
    add("gone1", 1);
    add("stays", 1);
    add("gone2", 1, true);
    add("gone1", 2);
    UIDDeletionTask(myTable, {"gone1", "unknown", "gone2"}, 1).processInQueue();
    EXPECT_EQ(myTable->UIDsForAccount(1), Strings{"stays"});
    EXPECT_EQ(myTable->UIDsForAccount(2), Strings{"gone1"});
    EXPECT_EQ(log.count("MAIL DB: Removing UID "), 2);
    EXPECT_EQ(log.count("MAIL DB: Removing UID gone2"), 1);
}

} // namespace
