/*
 * Tests the settings and delivery models against a real SQLite file. It covers first-run defaults,
 * reading and writing keys, delayed saving in save mode 2, and failed saves. It also covers the
 * delivery rows per message type, debug mode tied to the display preferences, and two processes
 * writing one file at once. ModelTest opens the file and sets the models up as a program does at
 * start. rows reads the table straight from the file, so the checks see what was actually written,
 * not what a model holds in memory.
 */
#include "model/coremodels.h"
#include "persistence/sqlitedatabase.h"
#include "tests/model/writer/items.h"
#include "tests/support/datafixture.h"
#include "tests/support/firstrunsettings.h"
#include "tests/support/logcapture.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>

namespace {

class ModelTest : public KestrixTest::FreshDataTest {
protected:
    // What a program does at start: open the file and set the models up.
    void open() override {
        myDb = OVSQLiteDatabase::open(dbPath());
        CoreModels::setDatabase(myDb);
        CoreModels::setupCoreModels();
        CoreModels::setDesktopPrefs();
    }
    [[nodiscard]] QString dbPath() const {
        return myDir.filePath(QStringLiteral("Kestrix Settings.db"));
    }
    [[nodiscard]] SettingsDBModelPtr settings() const { return CoreModels::SettingsModel(); }
    // Every row of the settings table, key -> stored text, read straight from the file.
    [[nodiscard]] std::multimap<std::string, std::string> rows() const {
        std::multimap<std::string, std::string> out;
        // A multimap is used because the table could hold one key twice, and the tests count the
        // rows per key.
        for (auto set = myDb->select({"SELECT SettingKey, SettingValue FROM Settings", {}});
             !set.eof(); set.moveNext())
            out.emplace(set.field("SettingKey").toString(), set.field("SettingValue").toString());
        return out;
    }

    OVDatabasePtr myDb;
};

} // namespace

TEST_F(ModelTest, TheFirstRunWritesExactlyTheDefaultsInOrderAndTheNextWritesNothing) {
    // On a fresh file the stored rows must match the first-run defaults exactly and in order.
    EXPECT_EQ(KestrixTest::storedSettings(*myDb), KestrixTest::firstRunSettings());
    EXPECT_TRUE(settings()->value("defaultsSet").toBool());

    settings()->setValue(SettingsKeys::AutoFilterPeriod, 30);
    const auto changed = rows();
    // The highest row id shows whether any row was added. A second start that wrote the defaults
    // again would raise it, even with the same values.
    const auto lastId = myDb->select({"SELECT max(id) AS m FROM Settings", {}}).field("m");
    startOver();
    EXPECT_EQ(rows(), changed);
    EXPECT_EQ(myDb->select({"SELECT max(id) AS m FROM Settings", {}}).field("m"), lastId);
    // The changed value survives the restart instead of going back to its default.
    EXPECT_EQ(settings()->value(SettingsKeys::AutoFilterPeriod).toInt(), 30);
}

TEST_F(ModelTest, AbsentKeysReadAsNullAndSettingThemCreatesOneRow) {
    // A key that was never stored reads as null, not as a default.
    EXPECT_TRUE(settings()->value(SettingsKeys::FilterOnLaunch).isNull());
    settings()->setValue(SettingsKeys::FilterOnLaunch, true);
    settings()->setValue(SettingsKeys::FilterOnLaunch, false);
    // Two sets of one key update the same row, and false is stored as the text 0.
    EXPECT_EQ(rows().count("FilterOnLaunch"), 1u);
    EXPECT_EQ(rows().find("FilterOnLaunch")->second, "0");
    // Integer keys are record ids.
    const auto id =
        myDb->select({"SELECT id FROM Settings WHERE SettingKey = 'AutoTrain'", {}}).field("id");
    // An integer argument looks up a row by id; the AutoTrain default row holds 1.
    EXPECT_EQ(settings()->value(id.toInt64()).toString(), "1");
}

TEST_F(ModelTest, SqlInAValueIsStoredAsPlainText) {
    // The text goes in once as a value and once as a key. After a restart both read back exactly,
    // and the table still exists.
    const std::string hostile = "x'); DROP TABLE Settings; --";
    settings()->setValue(SettingsKeys::EmailClientToTrigger, hostile);
    settings()->setValue(hostile, "key too");
    startOver();
    EXPECT_EQ(settings()->value(SettingsKeys::EmailClientToTrigger).toString(), hostile);
    EXPECT_EQ(settings()->value(hostile).toString(), "key too");
    EXPECT_TRUE(myDb->TableExists("Settings"));
}

TEST_F(ModelTest, SaveModeTwoKeepsOneRecordPerKeyAndWritesItOnce) {
    const auto model = settings();
    // In save mode 2, setValue only queues the record. Two sets of one key leave one pending
    // record and no row until save, while value already returns the newest.
    model->setSavemode(2);
    model->setValue(SettingsKeys::nham, 1);
    model->setValue(SettingsKeys::nham, 2);
    EXPECT_EQ(model->recordsToSaveCount(), 1u);
    EXPECT_EQ(rows().count("nham"), 0u);
    EXPECT_EQ(model->value(SettingsKeys::nham).toInt(), 2);

    model->save();
    EXPECT_EQ(model->recordsToSaveCount(), 0u);
    EXPECT_EQ(rows().count("nham"), 1u);
    EXPECT_EQ(rows().find("nham")->second, "2");

    model->setValue(SettingsKeys::nspam, 5);
    // Going back to mode 1 writes the pending nspam record without a call to save.
    model->setSavemode(1);
    EXPECT_EQ(rows().find("nspam")->second, "5");
}

TEST_F(ModelTest, DeliveryRowsAreWrittenOnceAndMessageTypesMapToThem) {
    const auto delivery = CoreModels::deliveryModel();
    EXPECT_EQ(delivery->name(), "DeliverySettings");
    EXPECT_EQ(OVModelGlobals::model("DeliverySettings"), delivery);
    struct Case {
        int asked;
        int found; // 0: no row
    };
    // Each case is the type asked for and the type of the row returned. 10 gives 9, 2 gives 3, 21
    // gives 4, while 6 and 12 find no row.
    const Case cases[] = {{10, 9}, {2, 3}, {21, 4}, {3, 3}, {7, 7}, {6, 0}, {12, 0}};
    for (const auto& c : cases) {
        const auto record = delivery->recordForMessageType(c.asked);
        EXPECT_EQ(record ? record->messageType() : 0, c.found) << c.asked;
    }
    const auto spam = delivery->recordForMessageType(9);
    // The spam row is not delivered and is trashed on schedule 1, while type 5 is delivered.
    EXPECT_FALSE(spam->deliver());
    EXPECT_TRUE(spam->trash());
    EXPECT_EQ(spam->trashSchedule(), 1);
    EXPECT_TRUE(delivery->recordForMessageType(5)->deliver());

    // The table behind the model maps 10 to 9 too, but finds nothing for 21, which the model maps
    // to 4.
    const auto table = std::dynamic_pointer_cast<DeliveryTable>(delivery->io());
    EXPECT_EQ(table->recordForMessageType(10)->messageType(), 9);
    EXPECT_EQ(table->recordForMessageType(21), nullptr);

    startOver();
    // After a restart there are still six rows, both in the model and in the file, so the rows
    // were not written a second time.
    EXPECT_EQ(CoreModels::deliveryModel()->data().count(), 6u);
    EXPECT_EQ(myDb->select({"SELECT count(*) AS n FROM DeliverySettings", {}}).field("n"),
              OVVariant(6));
}

TEST_F(ModelTest, DebugModeFollowsTheDisplayPreferences) {
    const QString file = myDir.filePath(QStringLiteral("Windows.txt"));
    // Display preferences from a fresh file leave debug mode off, and setting debugMode on the
    // model turns it on at once.
    const auto prefs = CoreModels::setupDisplayPrefs(file);
    EXPECT_FALSE(OVLog::debugMode());
    prefs->setValue("debugMode", true);
    EXPECT_TRUE(OVLog::debugMode());

    forget();
    // After the models are forgotten, reading the same file again brings back the stored true.
    CoreModels::setupDisplayPrefs(file);
    EXPECT_TRUE(OVLog::debugMode());
    OVModelGlobals::displayPrefsModel()->setValue("debugMode", false);
    EXPECT_FALSE(OVLog::debugMode());
    // Detaches debug mode from the preferences so that later tests do not follow this file.
    OVLog::setDebugModeSource(nullptr);
}

TEST_F(ModelTest, ADatabaseReadBeforeItWasSetIsADeveloperError) {
    // Asking for the Bayesian database before one is set throws a Developer-level error that says
    // where to set it.
    try {
        (void)CoreModels::bayesianDatabase();
        FAIL();
    } catch (const OVException& error) {
        EXPECT_EQ(error.message(),
                  "You need to specify a coremodels.bayesianDatabase in app.open.");
        EXPECT_EQ(error.level(), OVException::Developer);
    }
    // The filter database is the settings file that open set.
    EXPECT_EQ(FilterGlobals::db(), myDb);
}

TEST_F(ModelTest, FilterTablesAreRegisteredOnce) {
    // A second registration under the same name returns the first table, not the new object.
    const auto first =
        FilterGlobals::GetFilterTable("Items", std::make_shared<KestrixTest::ItemsTable>());
    const auto second =
        FilterGlobals::GetFilterTable("Items", std::make_shared<KestrixTest::ItemsTable>());
    EXPECT_EQ(first, second);
}

TEST_F(ModelTest, TwoProcessesWritingAtOnceBothSucceedAndLoseNothing) {
    // Two programs start on a fresh account at the same moment.
    forget();
    myDb.reset();
    QFile::remove(dbPath());
    constexpr int kCount = 1500;
    QProcess writers[2];
    const char* tags[2] = {"agent", "desktop"};
    for (int i = 0; i < 2; ++i)
        writers[i].start(QStringLiteral(KESTRIX_TEST_WRITER),
                         {dbPath(), QString::fromLatin1(tags[i]), QString::number(kCount)});
    for (auto& writer : writers) {
        // Waits up to 300 seconds for each writer, so a stuck writer fails the test instead of
        // hanging it.
        ASSERT_TRUE(writer.waitForFinished(300000));
        EXPECT_EQ(writer.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
    }

    myDb = OVSQLiteDatabase::open(dbPath());
    for (const auto* tag : tags) {
        auto counts =
            myDb->select({"SELECT count(*) AS n, sum(n) AS total FROM Items WHERE tag = ?", {tag}});
        EXPECT_EQ(counts.field("n").toInt(), kCount) << tag;
        // The 1500 Items rows per tag must add up to 1500 * 1499 = 2248500, so no row is lost or
        // written twice.
        EXPECT_EQ(counts.field("total").toInt64(), std::int64_t{kCount} * (kCount - 1)) << tag;
        auto keys =
            myDb->select({"SELECT count(*) AS n, sum(SettingValue) AS total FROM Settings "
                          "WHERE SettingKey LIKE ? || '-%' AND SettingKey NOT LIKE '%batch%'",
                          {tag}});
        EXPECT_EQ(keys.field("n").toInt(), kCount) << tag;
        // Keys of the form tag-something, leaving out batch keys, must number 1500 and add up to
        // 1500 * 1499 / 2 = 1124250, the sum of 0 through 1499.
        EXPECT_EQ(keys.field("total").toInt64(), std::int64_t{kCount} * (kCount - 1) / 2) << tag;
    }
    // The defaults were written once, though both programs started on an empty file.
    auto defaults =
        myDb->select({"SELECT count(*) AS n FROM Settings WHERE SettingKey NOT LIKE '%-%'", {}});
    // Default keys hold no hyphen, so this count shows the defaults were stored once and not once
    // per writer.
    EXPECT_EQ(defaults.field("n").toInt(),
              static_cast<int>(KestrixTest::firstRunSettings().size()));
}

TEST_F(ModelTest, AFailedSaveRaisesAndKeepsWhatWasNotWrittenPending) {
    const auto model = settings();
    model->setSavemode(2);
    // The file refuses one key, as a full disk would refuse a write.
    myDb->execute({"CREATE TRIGGER refuse BEFORE INSERT ON Settings WHEN NEW.SettingKey = 'b' "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                   {}});
    model->setValue("a", 1);
    model->setValue("b", 2);
    model->setValue("c", 3);

    // The last changed is written first: "c" is written, "b" fails, "a" is not reached.
    EXPECT_THROW(model->save(), OVDatabaseException);
    EXPECT_EQ(rows().count("c"), 1u);
    EXPECT_EQ(rows().count("b"), 0u);
    // a and b stay pending and the model stays modified, so a later save can try them again.
    EXPECT_EQ(model->recordsToSaveCount(), 2u);
    EXPECT_TRUE(model->modified());

    // A closed file writes nothing and drops nothing.
    myDb->execute({"DROP TRIGGER refuse", {}});
    // Closing the file under the model makes save fail before anything is written.
    std::dynamic_pointer_cast<OVSQLiteDatabase>(myDb)->dbClose();
    EXPECT_THROW(model->save(), OVDatabaseException);
    EXPECT_EQ(model->recordsToSaveCount(), 2u);
    EXPECT_TRUE(model->modified());

    myDb = OVSQLiteDatabase::open(dbPath());
    // The reopened database is handed to the Settings table, which still refers to the closed one.
    DatabaseGlobals::table("Settings")->setDb(myDb);
    // Both pending keys are now written, nothing stays pending, and each key has exactly one row
    // with its value.
    model->save();
    EXPECT_EQ(model->recordsToSaveCount(), 0u);
    EXPECT_FALSE(model->modified());
    const auto stored = rows();
    for (const auto& [key, value] : {std::pair{"a", "1"}, {"b", "2"}, {"c", "3"}}) {
        ASSERT_EQ(stored.count(key), 1u) << key;
        EXPECT_EQ(stored.find(key)->second, value) << key;
    }
}
