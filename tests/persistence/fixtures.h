// Persistence tests: a small table of every column type, an event recorder and a fixture that
// gives each test a fresh database file and empty registries.
#pragma once

#include "core/events.h"
#include "persistence/database.h"
#include "persistence/model.h"
#include "persistence/sqlitedatabase.h"
#include "persistence/tableio.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace KestrixTest {

class PeopleTable : public OVTableIO {
public:
    explicit PeopleTable(bool withNickname = false) : OVTableIO("People") {
        addField("name", "varchar");
        addField("age", "integer");
        addField("active", "boolean");
        addField("score", "float");
        addField("born", "datetime");
        if (withNickname)
            addField("nickname", "varchar");
    }
};

// Records every event of the broadcasters it listens to.
class EventRecorder : public OVListenerInterface {
public:
    ~EventRecorder() override { OVEventGlobals::stopListening(this); }
    void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface*) override {
        std::lock_guard guard(myLock);
        myEvents.push_back(event);
    }
    [[nodiscard]] std::vector<OVEventPtr> events() const {
        std::lock_guard guard(myLock);
        return myEvents;
    }
    [[nodiscard]] std::vector<OVEventPtr> named(std::string_view name) const {
        std::vector<OVEventPtr> out;
        for (const auto& event : events()) {
            if (event->name() == name)
                out.push_back(event);
        }
        return out;
    }
    void clear() {
        std::lock_guard guard(myLock);
        myEvents.clear();
    }

private:
    mutable std::mutex myLock;
    std::vector<OVEventPtr> myEvents;
};

class PersistenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        DatabaseGlobals::removeAllTables();
        OVModelGlobals::removeAllModels();
        ASSERT_TRUE(myDir.isValid());
        myDb = OVSQLiteDatabase::open(dbPath());
    }
    void TearDown() override {
        DatabaseGlobals::removeAllTables();
        OVModelGlobals::removeAllModels();
    }
    [[nodiscard]] QString dbPath() const { return myDir.filePath(QStringLiteral("test.db")); }

    // The People table registered with the database, served through a model.
    std::shared_ptr<PeopleTable> peopleWithModel(int cacheMode = 1) {
        auto table = std::make_shared<PeopleTable>();
        DatabaseGlobals::addTable(myDb, table);
        table->setCacheMode(cacheMode);
        myModel = std::make_shared<OVModel>();
        myModel->setName("People");
        myModel->setIO(table);
        OVEventGlobals::ListenTo(&myEvents, myModel.get());
        return table;
    }
    // A raw value and its storage class, read straight from the file.
    std::pair<OVVariant, std::string> stored(const std::string& column, std::int64_t id) {
        auto rows = myDb->select(
            {"SELECT " + column + " AS v, typeof(" + column + ") AS t FROM People WHERE id = ?",
             {id}});
        return {rows.rawField("v"), rows.rawField("t").toString()};
    }

    QTemporaryDir myDir;
    std::shared_ptr<OVSQLiteDatabase> myDb;
    OVModelPtr myModel;
    EventRecorder myEvents;
};

} // namespace KestrixTest
