// Saving an existing record writes only the columns changed through it, so that two programs
// (two connections to one file) that change different columns of one row both keep theirs.
#include "tests/persistence/fixtures.h"

#include "persistence/record.h"

using namespace KestrixTest;

namespace {

class TwoProgramsTest : public PersistenceTest {
protected:
    void SetUp() override {
        PersistenceTest::SetUp();
        myMine = peopleWithModel();
        // The other program: its own connection and table object on the same file.
        myOtherDb = OVSQLiteDatabase::open(dbPath());
        myTheirs = std::make_shared<PeopleTable>();
        myOtherDb->addTable(myTheirs);

        auto record = myMine->getNewRecord();
        record->setField("name", "Ada");
        record->setField("age", 36);
        record->setField("active", false);
        record->save();
        myId = record->id();
    }
    [[nodiscard]] OVVariant inFile(const std::string& column) {
        return myMine->getRecord(myId)->field(column);
    }

    std::shared_ptr<PeopleTable> myMine;
    std::shared_ptr<OVSQLiteDatabase> myOtherDb;
    std::shared_ptr<PeopleTable> myTheirs;
    std::int64_t myId = -1;
};

} // namespace

TEST_F(TwoProgramsTest, EachProgramKeepsTheColumnItChangedInOneRow) {
    // Both read the row before either writes, as the agent and the desktop do.
    const auto ours = myMine->getRecord(myId);
    const auto theirs = myTheirs->getRecord(myId);
    (void)ours->field("name");
    (void)theirs->field("name");

    ours->setField("name", "Ada King");
    theirs->setField("age", 37);
    theirs->setField("active", true);
    ours->save();
    theirs->save();

    EXPECT_EQ(inFile("name").toString(), "Ada King");
    EXPECT_EQ(inFile("age").toInt(), 37);
    // The written columns keep the forms the file has always held.
    EXPECT_EQ(stored("active", myId), std::make_pair(OVVariant(1), std::string("integer")));
    EXPECT_EQ(stored("age", myId), std::make_pair(OVVariant(37), std::string("integer")));

    // A second round the other way round, after both saved once.
    theirs->setField("name", "Augusta");
    ours->setField("score", 2.25);
    theirs->save();
    ours->save();
    EXPECT_EQ(inFile("name").toString(), "Augusta");
    EXPECT_EQ(stored("score", myId), std::make_pair(OVVariant(2.3), std::string("real")));
    EXPECT_EQ(inFile("age").toInt(), 37);
}

TEST_F(TwoProgramsTest, ASaveWithoutChangesWritesNothingAndAFailedSaveKeepsItsChanges) {
    const auto ours = myMine->getRecord(myId);
    (void)ours->field("age");
    const auto theirs = myTheirs->getRecord(myId);
    theirs->setField("age", 40);
    theirs->save();

    ours->save(); // nothing changed here: the other program's value stays
    EXPECT_EQ(inFile("age").toInt(), 40);

    // A save that fails leaves the change pending, and the next save writes it.
    ours->setField("name", "Lovelace");
    myDb->dbClose();
    EXPECT_THROW(ours->save(), OVDatabaseException);
    myDb = OVSQLiteDatabase::open(dbPath());
    myMine->setDb(myDb);
    ours->save();
    EXPECT_EQ(inFile("name").toString(), "Lovelace");
    EXPECT_EQ(inFile("age").toInt(), 40);
}
