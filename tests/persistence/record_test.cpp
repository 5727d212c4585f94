/*
 * Tests records of the People table: row ids and caching under each cache mode, the RecordAdded,
 * RecordChanged and RecordDeleted events, column checks, cloning, text export, and translating
 * stored text into typed values. Most tests go through peopleWithModel, so the model serves as
 * both cache and event source and the fixture's recorder sees its events.
 */
#include "tests/persistence/fixtures.h"

#include "persistence/record.h"

using namespace KestrixTest;

namespace {

// Unwraps the changedFields parameter of a RecordChanged event, returning an empty dictionary when
// that parameter does not hold a dictionary object.
OVDictionary changedFieldsOf(const OVEventPtr& event) {
    const auto object = event->getNamedParameter("changedFields").toObject<OVDictionaryObject>();
    return object ? object->dictionary() : OVDictionary();
}

} // namespace

TEST_F(PersistenceTest, ANewRecordGetsItsRowIdWhenSavedAndIsCached) {
    auto table = peopleWithModel(1);
    auto record = table->getNewRecord();
    // An unsaved record has id -1 and does not exist. Saving assigns the row id and, in cache mode
    // 1, puts the record object itself into the model under that id.
    EXPECT_EQ(record->id(), -1);
    EXPECT_FALSE(record->exists());
    record->setField("name", "Grace");
    record->save();
    EXPECT_GT(record->id(), 0);
    EXPECT_EQ(myModel->value(record->id()).toObject<OVRecord>(), record);

    const auto added = myEvents.named("RecordAdded");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0]->getNamedParameter("record").toObject<OVRecord>(), record);
}

TEST_F(PersistenceTest, CacheModeZeroKeepsNothingAndModeTwoKeepsTheNewest) {
    // Mode 0 caches nothing, yet asking the model for an id still loads that row through the
    // table.
    auto table = peopleWithModel(0);
    auto record = table->getNewRecord();
    record->save();
    EXPECT_TRUE(myModel->data().isEmpty());
    // Asking the model still finds the row, through the table.
    EXPECT_EQ(myModel->value(record->id()).toObject<OVRecord>()->id(), record->id());

    // Mode 2 with a limit of 3 evicts the oldest entries. After five saves only the last three ids
    // remain, in save order.
    table->setCacheMode(2);
    table->setCacheLimit(3);
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 5; ++i) {
        auto next = table->getNewRecord();
        next->save();
        ids.push_back(next->id());
    }
    EXPECT_EQ(myModel->data().keys(),
              (std::vector<std::string>{std::to_string(ids[2]), std::to_string(ids[3]),
                                        std::to_string(ids[4])}));
}

TEST_F(PersistenceTest, SavingAChangedRecordAnnouncesExactlyTheChangedFields) {
    auto table = peopleWithModel();
    auto record = table->getNewRecord();
    record->setField("name", "Ada");
    record->save();
    myEvents.clear();

    auto again = table->getRecord(record->id());
    again->setField("name", "Ada King");
    // Column names compare without case. The uppercase AGE is accepted, listed among the changed
    // keys in that spelling, and still found by value("age").
    again->setField("AGE", 36);
    again->save();

    const auto events = myEvents.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->name(), "RecordChanged");
    EXPECT_EQ(events[0]->getNamedParameter("recordID"), OVVariant(record->id()));
    const OVDictionary changed = changedFieldsOf(events[0]);
    EXPECT_EQ(changed.keys(), (std::vector<std::string>{"name", "AGE"}));
    EXPECT_EQ(changed.value("name"), OVVariant("Ada King"));
    EXPECT_EQ(changed.value("age"), OVVariant(36));

    // The changes are forgotten once saved: a save with none announces the record instead.
    myEvents.clear();
    again->save();
    EXPECT_EQ(myEvents.named("RecordAdded").size(), 1u);
    // The earlier save reached the file, so a fresh load shows age 36.
    EXPECT_EQ(table->getRecord(record->id())->field("age").toInt(), 36);
}

TEST_F(PersistenceTest, DeletingARecordRemovesRowAndCacheAndAnnouncesIt) {
    auto table = peopleWithModel(1);
    auto record = table->getNewRecord();
    record->save();
    const std::int64_t id = record->id();
    myEvents.clear();
    // Deleting removes the row and its cache entry and reports the old id; loading that id
    // afterwards throws.
    record->deleteRecord();
    EXPECT_FALSE(record->exists());
    EXPECT_FALSE(myModel->isCached(id));
    const auto deleted = myEvents.named("RecordDeleted");
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0]->getNamedParameter("recordID"), OVVariant(id));
    EXPECT_THROW((void)table->getRecord(id), OVDatabaseException);
}

TEST_F(PersistenceTest, ColumnsAreCheckedAndNamesCompareWithoutCase) {
    auto table = peopleWithModel();
    auto record = table->getNewRecord();
    try {
        // Setting and reading an unknown column both fail, each with its own message.
        record->setField("shoeSize", 9);
        FAIL();
    } catch (const OVDatabaseException& error) {
        EXPECT_STREQ(error.what(), "table People has no column named shoeSize");
    }
    try {
        (void)record->field("shoeSize");
        FAIL();
    } catch (const OVDatabaseException& error) {
        EXPECT_STREQ(error.what(), "shoeSize is not a valid column on the table named People");
    }
    // An empty column name reads as null instead of throwing.
    EXPECT_TRUE(record->field("").isNull());
    record->setField("Name", "Lin");
    EXPECT_EQ(record->field("NAME").toString(), "Lin");
    try {
        (void)table->getRecord(999);
        FAIL();
    } catch (const OVDatabaseException& error) {
        EXPECT_EQ(std::string(error.what())
                      .rfind("999 is not the ID of a valid record in the People table", 0),
                  0u);
    }
}

TEST_F(PersistenceTest, RecordsCloneExportAsTextAndReadTheirTypes) {
    auto table = peopleWithModel();
    auto record = table->getNewRecord();
    record->setField("name", "Bo");
    record->setField("age", 7);
    record->save();
    auto copy = record->clone();
    // A clone copies the field values but not the row identity, so its id is -1.
    EXPECT_EQ(copy->id(), -1);
    EXPECT_EQ(copy->field("name").toString(), "Bo");
    // toText takes a comma-separated list of columns and joins their values with a tab.
    EXPECT_EQ(record->toText("name, age"), "Bo\t7");

    struct Case {
        std::string type;
        OVVariant stored;
        OVVariant expected;
    };
    // Type names map loosely. boolean and tinyint(1) give booleans, float and REAL give doubles,
    // and datetime parses an SQL date; an unknown type such as geometry throws.
    const Case cases[] = {
        {"varchar", "x", "x"},
        {"boolean", "1", true},
        {"tinyint(1)", "0", false},
        {"integer", "12", 12},
        {"datetime", "2020-01-02 03:04:05", OVDate::fromSql("2020-01-02 03:04:05")},
        {"float", "2.5", 2.5},
        {"REAL", "1.5", 1.5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OVRecord::translateType(c.stored, c.type), c.expected) << c.type;
    EXPECT_THROW((void)OVRecord::translateType("1", "geometry"), OVDatabaseException);
}
