// The table "email": its set-up and the bulk operations on the trash and the filtering queue.
#include "model/messagetypes.h"
#include "tests/model/emailstore.h"
#include "tests/persistence/fixtures.h"
#include "tests/support/logcapture.h"

#include <QDateTime>
#include <algorithm>
#include <set>

namespace {

using KestrixTest::EmailStoreTest;

// Listens to the "email" model's events, so each test can count the named events that the bulk
// operations send.
class EmailTableTest : public EmailStoreTest {
protected:
    void SetUp() override {
        EmailStoreTest::SetUp();
        // Runs after the base SetUp, which registers the model listened to here.
        OVEventGlobals::ListenTo(&myEvents, OVModelGlobals::model("email").get());
    }

    // A saved message; trash date nullopt for "never".
    std::int64_t add(int folder, std::optional<OVDate> trashdate = std::nullopt, int status = 3,
                     std::int64_t account = 1, std::string uid = "u") {
        // Each message is a saved row with deliver set and the given folder, status, account, UID
        // and trash date. A nullopt trash date is stored as NULL.
        const auto record =
            myTable->newCollectedRecord("Subject: t\r\n\r\nbody", std::move(uid), 10, 1);
        record->setFolder(folder);
        record->setStatus(status);
        record->setAccountID(account);
        record->setDeliver(true);
        record->setTrashdate(trashdate);
        record->save();
        return record->id();
    }
    // Reads the file directly, not through the table object.
    std::set<std::int64_t> idsIn(int folder) {
        std::set<std::int64_t> ids;
        for (auto rows = myDb->select({"SELECT emailid FROM email WHERE folder = ?", {folder}});
             !rows.eof(); rows.moveNext())
            ids.insert(rows.field("emailid").toInt64());
        return ids;
    }
    std::size_t eventCount(std::string_view name) const { return myEvents.named(name).size(); }
    // The local current time moved by whole days; a negative count gives a past date.
    static OVDate daysFromNow(int days) {
        return OVDate(QDateTime::currentDateTime().addDays(days));
    }

    KestrixTest::EventRecorder myEvents;
};

// The table gets exactly these four indexes. The model is registered with the table as its io,
// save mode 2 and cache mode 0.
TEST_F(EmailTableTest, SetUpCreatesTheTableItsIndexesAndTheModel) {
    std::set<std::string> indexes;
    for (auto rows = myDb->select(
             {"SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'email'", {}});
         !rows.eof(); rows.moveNext())
        indexes.insert(rows.field("name").toString());
    EXPECT_EQ(indexes, (std::set<std::string>{"email_folder_index", "email_accountID_index",
                                              "email_downloaded_index", "email_status_index"}));
    const OVModelPtr model = OVModelGlobals::model("email");
    ASSERT_TRUE(model);
    EXPECT_EQ(model->savemode(), 2);
    EXPECT_EQ(model->io(), myTable);
    EXPECT_EQ(myTable->cacheMode(), 0);

    const std::int64_t id = add(1);
    // With cache mode 0, the model's data stays empty after a save, yet value() still reads the
    // record from the table.
    EXPECT_TRUE(model->data().isEmpty()); // records are not cached
    EXPECT_EQ(model->value(id).toObject<EmailRecordCore>()->Subject(), "t");
}

// Rows outside folder 2 whose trash date is before now move to folder 2, from folder 6 as well as
// folder 1. A future date stays put. A NULL date never compares as earlier, so that row stays and
// keeps its NULL.
TEST_F(EmailTableTest, TrashMarkedMailMovesOnlyPastTrashDates) {
    const KestrixTest::DebugMode debug;
    KestrixTest::LogCapture log;
    const auto past = add(1, daysFromNow(-1));
    const auto future = add(1, daysFromNow(1));
    const auto never = add(3);
    const auto heldPast = add(6, daysFromNow(-3));
    myTable->trashMarkedMail();
    EXPECT_EQ(idsIn(2), (std::set<std::int64_t>{past, heldPast}));
    EXPECT_EQ(idsIn(1), (std::set<std::int64_t>{future}));
    EXPECT_EQ(idsIn(3), (std::set<std::int64_t>{never}));
    EXPECT_EQ(stored(never, "trashdate"), "NULL");
    // One event is sent for the whole batch.
    EXPECT_EQ(eventCount("OldMailTrashed"), 1u);
    const auto messages = log.messages();
    // Only the prefix of the logged statement is checked, since the date it ends with is the
    // current time.
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& line) {
        return line.starts_with("EmailTable.trashMarkedMail: UPDATE email SET folder = 2 WHERE "
                                "folder != 2 AND trashdate < '");
    }));
}

// Only folder 2 rows whose trash date is before the cutoff are deleted. At -10 days the row is
// before the -5 day cutoff and goes; at -1 day it is not and stays; NULL does not compare. A row
// elsewhere with an old date stays.
TEST_F(EmailTableTest, DecomposeTrashDeletesTrashOlderThanTheDate) {
    KestrixTest::LogCapture log;
    const auto old = add(2, daysFromNow(-10));
    const auto recent = add(2, daysFromNow(-1));
    const auto neverTrash = add(2);
    const auto liveOld = add(1, daysFromNow(-10));
    const OVDate cutoff = daysFromNow(-5);
    myTable->decomposeTrash(cutoff);
    EXPECT_EQ(idsIn(2), (std::set<std::int64_t>{recent, neverTrash}));
    EXPECT_EQ(idsIn(1), (std::set<std::int64_t>{liveOld}));
    EXPECT_FALSE(idsIn(2).contains(old));
    EXPECT_EQ(eventCount("TrashDecomposed"), 1u);
    const auto messages = log.messages();
    // The whole logged statement is matched, including its "folder =2" spacing and the cutoff as
    // written by sqlDateTime.
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "EmailTable.decomposeTrash: DELETE FROM email WHERE folder =2 AND "
                        "trashdate < '" +
                            cutoff.sqlDateTime() + "'"),
              messages.end());
}

// All of folder 2 goes, with or without a trash date, and only TrashEmptied is sent.
TEST_F(EmailTableTest, EmptyTrashDeletesTheTrashOnly) {
    add(2);
    add(2, daysFromNow(3));
    const auto kept = add(1);
    myTable->emptyTrash();
    EXPECT_TRUE(idsIn(2).empty());
    EXPECT_EQ(idsIn(1), (std::set<std::int64_t>{kept}));
    EXPECT_EQ(eventCount("TrashEmptied"), 1u);
    EXPECT_EQ(eventCount("TrashDecomposed") + eventCount("OldMailTrashed"), 0u);
}

// Every row of account 5, whatever its folder or status, moves to folder 2 with deliver cleared
// and account set to -1. The row of account 6 is left as it was.
TEST_F(EmailTableTest, TrashMailForAccountTrashesOnlyThatAccount) {
    const auto first = add(1, std::nullopt, 3, 5);
    const auto second = add(6, std::nullopt, 8, 5);
    const auto other = add(1, std::nullopt, 3, 6);
    myTable->TrashMailForAccount(5);
    for (const auto id : {first, second}) {
        const auto record = myTable->record(id);
        EXPECT_EQ(record->folder(), 2);
        EXPECT_FALSE(record->Deliver());
        EXPECT_EQ(record->accountID(), -1);
    }
    const auto untouched = myTable->record(other);
    EXPECT_EQ(untouched->folder(), 1);
    EXPECT_TRUE(untouched->Deliver());
    EXPECT_EQ(untouched->accountID(), 6);
}

// This file lacks the deliver column, so the engine fails. The table reports it as an OVException
// at Warning level, with a fixed lead text followed by the engine's message.
TEST_F(EmailTableTest, TrashMailForAccountRaisesAWarningWhenTheEngineFails) {
    // A file from elsewhere whose "email" table lacks the column the statement sets.
    forget();
    const auto db = OVSQLiteDatabase::open(myDir.filePath(QStringLiteral("old.db")));
    db->execute({"CREATE TABLE email (emailid INTEGER PRIMARY KEY, folder integer, "
                 "accountid integer)",
                 {}});
    const auto table = EmailTable::setup(db);
    try {
        table->TrashMailForAccount(1);
        ADD_FAILURE() << "no error";
    } catch (const OVException& error) {
        EXPECT_TRUE(std::string(error.what())
                        .starts_with("There was a problem trashing mail for account. "))
            << error.what();
        // The engine's message names the column it could not find.
        EXPECT_NE(std::string(error.what()).find("deliver"), std::string::npos) << error.what();
        EXPECT_EQ(error.level(), OVException::Warning);
    }
}

// Here the failure is a CHECK constraint, and the error text ends with the engine's numeric code
// after a space.
TEST_F(EmailTableTest, TrashingMailForAnAccountReportsTheEnginesErrorCode) {
    // A file whose "email" table refuses the trash folder.
    forget();
    const auto db = OVSQLiteDatabase::open(myDir.filePath(QStringLiteral("guarded.db")));
    db->execute({"CREATE TABLE email (emailid INTEGER PRIMARY KEY, "
                 "folder integer CHECK (folder <> 2), deliver boolean, accountid integer)",
                 {}});
    // One row of account 4 gives the update a row to move into folder 2, so the constraint fires.
    db->execute({"INSERT INTO email (folder, deliver, accountid) VALUES (1, 1, 4)", {}});
    const auto table = EmailTable::setup(db);
    try {
        table->TrashMailForAccount(4);
        ADD_FAILURE() << "no error";
    } catch (const OVException& error) {
        // The engine's message, then SQLite's code for a failed CHECK constraint.
        EXPECT_TRUE(std::string(error.what()).ends_with(" 275")) << error.what();
        EXPECT_NE(std::string(error.what()).find("CHECK constraint failed"), std::string::npos)
            << error.what();
    }
}

// A UID matches only together with the account, exactly and with case. A quote in the UID is
// matched as an ordinary character, and statement text finds nothing.
TEST_F(EmailTableTest, MessageByUIDMatchesUIDAndAccount) {
    const auto mine = add(1, std::nullopt, 3, 1, "AB'12");
    add(1, std::nullopt, 3, 2, "AB'12");
    const auto found = myTable->MessageByUID_("AB'12", 1);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id(), mine);
    EXPECT_EQ(myTable->MessageByUID_("AB'12", 2)->accountID(), 2);
    EXPECT_FALSE(myTable->MessageByUID_("AB'12", 3));
    EXPECT_FALSE(myTable->MessageByUID_("ab'12", 1)); // server UIDs are case-sensitive
    EXPECT_FALSE(myTable->MessageByUID_("' OR 1=1 --", 1));
}

// The queue holds rows with status 30 in any folder but 2. The order expected is the order in
// which the rows were added.
TEST_F(EmailTableTest, MessagesToBeFilteredAreWaitingAndNotInTheTrash) {
    const auto first = add(8, std::nullopt, 30);
    add(2, std::nullopt, 30);
    add(1, std::nullopt, 3);
    const auto second = add(1, std::nullopt, 30);
    EXPECT_EQ(myTable->idsOfMessagesToBeFiltered(), (std::vector<std::int64_t>{first, second}));
}

} // namespace
