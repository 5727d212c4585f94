// The table of message UIDs each account has taken in from its server, and the UIDVALIDITY
// under which it took them.
#include "model/emailtable.h"
#include "persistence/sqlitedatabase.h"
#include "retrieval/uids.h"
#include "tests/support/datafixture.h"
#include "tests/support/debugmode.h"
#include "tests/support/logcapture.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// Each test opens the mail database file in fresh data, sets up the UIDs model on it and keeps its
// table; column reads back through the same connection.
class UIDsTest : public KestrixTest::FreshDataTest {
protected:
    void open() override {
        myDb = OVSQLiteDatabase::open(file("Kestrix Email.db"));
        myModel = KXUIDsModel::setup(myDb);
        myTable = myModel->Table();
    }
    // recordOrNew hands back the stored row for this UID and account when one exists, so calling
    // add again on a pair updates its deletion flag instead of inserting a second row.
    void add(const std::string& uid, std::int64_t account, bool scheduled = false) {
        const KXUIDRecordPtr row = myTable->recordOrNew(uid, account);
        row->setScheduledForDeletion(scheduled);
        row->save();
    }
    // The query must name its result column v; each row's value comes back as text, in the order
    // the query returns them.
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

// Pins the column names and the named indexes; the sql IS NOT NULL filter leaves out indexes
// SQLite makes on its own, which have no statement.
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

// Account 1 gets shared-uid, a2 (scheduled) and a3; account 2 gets b1 (scheduled). UIDsForAccount
// keeps the order of insertion, and UIDsToDelete returns only the scheduled rows, a2 for account
// 1.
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
    // Counted with SQL straight on the table, so no state kept in the model can hide a row.
    EXPECT_EQ(column("SELECT count(*) AS v FROM uids_refactored"), Strings{"0"});
}

TEST_F(UIDsTest, RemovingAnAccountTakesAllItsRowsAndLeavesTheOthers) {
    // Fifty rows, every even-numbered one scheduled, so the removal is shown to take scheduled and
    // unscheduled rows alike.
    for (int i = 0; i < 50; ++i)
        add("u" + std::to_string(i), 7, i % 2 == 0);
    add("other", 8);
    myTable->removeUIDsForAccount(7);
    EXPECT_TRUE(myTable->UIDsForAccount(7).empty());
    EXPECT_EQ(myTable->UIDsForAccount(8), Strings{"other"});
}

TEST_F(UIDsTest, AFailedRemovalRaisesTheEnginesMessageAndCode) {
    add("kept", 7);
    // The trigger aborts every delete on the table, making the removal fail inside the engine.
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
    // Of gone1, unknown and gone2, only the two stored for account 1 go, scheduled or not; unknown
    // is passed over and account 2's gone1 stays.
    UIDDeletionTask(myTable, {"gone1", "unknown", "gone2"}, 1).processInQueue();
    EXPECT_EQ(myTable->UIDsForAccount(1), Strings{"stays"});
    EXPECT_EQ(myTable->UIDsForAccount(2), Strings{"gone1"});
    // One log line per UID actually removed: two in all, none for unknown.
    EXPECT_EQ(log.count("MAIL DB: Removing UID "), 2);
    EXPECT_EQ(log.count("MAIL DB: Removing UID gone2"), 1);
}

// --- the UIDVALIDITY under which an account's rows were taken ---------------------------------

class UIDValidityTest : public UIDsTest {
protected:
    // Also sets up the email table, which store writes to and which renew rewrites when a changed
    // value marks stored UIDs.
    void open() override {
        UIDsTest::open();
        myValidity = myModel->validityTable();
        EmailTable::setup(myDb);
    }
    // Writes a collected email with the given source, UID and size for the account and returns its
    // id, which the lookups below compare against.
    static std::int64_t store(std::string_view source, std::int64_t account, double size,
                              const std::string& uid = "9") {
        const EmailRecordCorePtr email =
            EmailTable::registered()->newCollectedRecord(source, uid, size, 1);
        email->setAccountID(account);
        email->save();
        return email->id();
    }
    KXUIDValidityTablePtr myValidity;
};

// account_id is the primary key, so an account can hold one value only.
TEST_F(UIDValidityTest, TheTableKeepsOneValueAnAccount) {
    EXPECT_EQ(column("SELECT sql AS v FROM sqlite_master WHERE tbl_name = 'uid_validity'"),
              Strings{"CREATE TABLE uid_validity (account_id INTEGER PRIMARY KEY, uidvalidity "
                      "integer)"});
}

TEST_F(UIDValidityTest, AChangedValueDropsTheAccountsRowsAndMarksItsStoredUIDs) {
    add("1", 1, true);
    add("2", 1);
    add("1", 2);
    store("Subject: a\r\n\r\n", 1, 10, "1");
    store("Subject: b\r\n\r\n", 1, 10, "2");
    store("Subject: c\r\n\r\n", 2, 10, "1");
    // The steps run in order on one account, each starting from what the last one left. A value of
    // 0 changes nothing, and the first nonzero value is only recorded. A different value
    // (3857529045 to 7) makes renew return the old one, drops account 1's rows and appends
    // /3857529045 to its stored UIDs; the next change appends /7 after that.
    const struct {
        const char* step;
        std::int64_t validity;
        std::optional<std::int64_t> before; // what renew answers
        std::optional<std::int64_t> recorded;
        Strings rows;   // account 1's
        Strings stored; // the UIDs of account 1's messages
    } steps[] = {
        {"the server names none", 0, std::nullopt, std::nullopt, {"1", "2"}, {"1", "2"}},
        {"first seen: what was taken before stays",
         3857529045,
         std::nullopt,
         3857529045,
         {"1", "2"},
         {"1", "2"}},
        {"unchanged", 3857529045, std::nullopt, 3857529045, {"1", "2"}, {"1", "2"}},
        {"none named again: the last one stays",
         0,
         std::nullopt,
         3857529045,
         {"1", "2"},
         {"1", "2"}},
        {"changed", 7, 3857529045, 7, {}, {"1/3857529045", "2/3857529045"}},
        {"changed again", 8, 7, 8, {}, {"1/3857529045/7", "2/3857529045/7"}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        EXPECT_EQ(myValidity->renew(*myTable, 1, s.validity), s.before);
        EXPECT_EQ(myValidity->recorded(1), s.recorded);
        EXPECT_EQ(myTable->UIDsForAccount(1), s.rows);
        EXPECT_EQ(column("SELECT uid AS v FROM email WHERE accountid = 1 ORDER BY emailid"),
                  s.stored);
    }
    // Another account keeps its rows and its messages' UIDs.
    EXPECT_EQ(myTable->UIDsForAccount(2), Strings{"1"});
    EXPECT_EQ(column("SELECT uid AS v FROM email WHERE accountid = 2"), Strings{"1"});
    EXPECT_EQ(myValidity->recorded(2), std::nullopt);
}

TEST_F(UIDValidityTest, RowsThatCannotBeDroppedLeaveEverythingAsItWas) {
    add("1", 1);
    store("Subject: a\r\n\r\n", 1, 10, "1");
    // First value for the account: it is only recorded, and nothing is dropped.
    ASSERT_EQ(myValidity->renew(*myTable, 1, 10), std::nullopt);
    myDb->execute({"CREATE TRIGGER keep BEFORE DELETE ON uids_refactored "
                   "BEGIN SELECT RAISE(ABORT, 'rows are kept'); END",
                   {}});
    // The failed drop throws, and the recorded value, the row and the stored UID all stay as they
    // were, so the change is all or nothing.
    EXPECT_THROW((void)myValidity->renew(*myTable, 1, 11), OVException);
    // The next log-on finds the change again instead of trusting rows of the old numbering.
    EXPECT_EQ(myValidity->recorded(1), 10);
    EXPECT_EQ(myTable->UIDsForAccount(1), Strings{"1"});
    EXPECT_EQ(column("SELECT uid AS v FROM email"), Strings{"1"});
}

TEST_F(UIDValidityTest, AStoredCopyHasTheSameMessageIDAndSizeOnTheSameAccount) {
    const std::int64_t first =
        store("Message-ID: <a@example.org>\r\nSubject: a\r\n\r\nbody\r\n", 1, 2040);
    store("Message-ID: <a@example.org>\r\nSubject: a again\r\n\r\nbody\r\n", 1, 2040);
    const std::int64_t folded =
        store("message-id:\r\n <folded@example.org>\r\n\r\nbody\r\n", 1, 100);
    store("Subject: no id\r\n\r\nbody\r\n", 1, 50);
    // A copy matches on account, size and Message-ID together. The header name matches in any
    // case, a folded value is read through, and of two equal copies the earlier is found. An ID
    // seen only in the body matches nothing, and so does a message without one.
    const struct {
        const char* name;
        std::string source;
        std::int64_t account;
        double size;
        std::optional<std::int64_t> found;
    } cases[] = {
        {"same id and size: the first copy", "Subject: b\r\nMessage-Id: <a@example.org>\r\n\r\nx",
         1, 2040, first},
        {"folded header", "Message-ID: <folded@example.org>\r\n\r\n", 1, 100, folded},
        {"another size", "Message-ID: <a@example.org>\r\n\r\n", 1, 2041, std::nullopt},
        {"another account", "Message-ID: <a@example.org>\r\n\r\n", 2, 2040, std::nullopt},
        {"another id", "Message-ID: <b@example.org>\r\n\r\n", 1, 2040, std::nullopt},
        {"no id matches nothing", "Subject: no id\r\n\r\nbody\r\n", 1, 50, std::nullopt},
        {"id only in the body", "Subject: x\r\n\r\nMessage-ID: <a@example.org>\r\n", 1, 2040,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ovStoredCopy(c.account, c.source, c.size), c.found);
    }
}

} // namespace
