// Sender-list tests: a fresh main database with the senders table, and a filterable item that
// keeps the verdicts handed to it.
#pragma once

#include "filter/filterableitem.h"
#include "filter/senders.h"
#include "persistence/database.h"
#include "persistence/model.h"
#include "persistence/sqlitedatabase.h"
#include "tests/support/fakemessage.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace KestrixTest {

// A message on its way through the handlers: its verdicts and the recognised-sender flag.
class SenderTestItem : public FilterableItem {
public:
    // The pointer is shared, so message() returns the same FakeMessage that fake() and the setters
    // edit. Headers set after construction are what a handler reads.
    SenderTestItem() : myMessage(std::make_shared<FakeMessage>()) {}

    FakeMessage& fake() { return *myMessage; }
    void setFrom(std::string from) { myMessage->from = std::move(from); }
    void setTo(std::string to) { myMessage->to = std::move(to); }
    // Appends rather than replaces, so adding one name twice keeps both entries in the order they
    // were added.
    void setField(std::string name, std::string value) {
        myMessage->fields.emplace_back(std::move(name), std::move(value));
    }

    [[nodiscard]] const std::vector<FilterResult>& results() const { return myResults; }

    std::shared_ptr<const MessageText> message() const override { return myMessage; }
    // Every verdict is kept in arrival order. An empty results() means the handler added none.
    void addResult(const FilterResult& result) override { myResults.push_back(result); }
    void setSenderRecognized(bool recognized) override { myRecognized = recognized; }
    bool senderRecognized() const override { return myRecognized; }

private:
    std::shared_ptr<FakeMessage> myMessage;
    std::vector<FilterResult> myResults;
    bool myRecognized = false;
};

class SenderTableTest : public ::testing::Test {
protected:
    // Clears the global tables and models before opening, so nothing registered by an earlier test
    // is reused. The database file lives in a temporary directory that goes away with the fixture.
    void SetUp() override {
        DatabaseGlobals::removeAllTables();
        OVModelGlobals::removeAllModels();
        ASSERT_TRUE(myDir.isValid());
        myDb = OVSQLiteDatabase::open(myDir.filePath(QStringLiteral("Kestrix Settings.db")));
        myTable = SenderTable::setup(myDb);
    }
    // Drops this fixture's table handle before clearing the globals that may also hold it.
    void TearDown() override {
        myTable.reset();
        DatabaseGlobals::removeAllTables();
        OVModelGlobals::removeAllModels();
    }

    // Saves at once, so lookups made through the database see the sender.
    SenderRecordPtr addSender(const std::string& address, int kind, int header) {
        SenderRecordPtr sender = myTable->newSender();
        sender->setAddress(address);
        sender->setKind(kind);
        sender->setHeaderfield(header);
        sender->save();
        return sender;
    }
    [[nodiscard]] std::vector<std::string> storedAddresses() {
        std::vector<std::string> addresses;
        // Ordering by senderID lists the rows in the order they were saved.
        for (OVRecordSet rows = myDb->select({"SELECT address FROM senders ORDER BY senderID", {}});
             !rows.eof(); rows.moveNext())
            addresses.push_back(rows.field("address").toString());
        return addresses;
    }

    QTemporaryDir myDir;
    std::shared_ptr<OVSQLiteDatabase> myDb;
    SenderTablePtr myTable;
};

} // namespace KestrixTest
