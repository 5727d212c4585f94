// Pipeline tests: fresh settings, e-mail and Bayesian database files per test, set up as the
// programs set them up (settings, delivery dispositions, the table "email", the sender lists),
// and helpers that make stored or unsaved messages.
#pragma once

#include "filter/filteringmessage.h"
#include "filter/filteringqueue.h"
#include "filter/senders.h"
#include "model/emailtable.h"
#include "model/settings.h"
#include "persistence/sqlitedatabase.h"
#include "tests/support/datafixture.h"

#include <chrono>
#include <string>

namespace KestrixTest {

// A CR LF message with the given sender and subject, and optional header lines (each ending
// in CR LF) before the blank line.
inline std::string mailSource(const std::string& from, const std::string& subject,
                              const std::string& body = "Hello there, see you at lunch.\r\n",
                              const std::string& extraHeaders = {}) {
    return "From: " + from + "\r\nTo: me@home.example\r\nSubject: " + subject +
           "\r\nDate: Tue, 5 Mar 2002 09:15:00 +0000\r\n" + extraHeaders + "\r\n" + body;
}

class PipelineTest : public FreshDataTest {
protected:
    void TearDown() override {
        FilteringObjects::shutdown();
        FreshDataTest::TearDown();
    }

    void open() override {
        mySettingsDb = OVSQLiteDatabase::open(file("Kestrix Settings.db"));
        myEmailDb = OVSQLiteDatabase::open(file("Kestrix Email.db"));
        myBayesDb = OVSQLiteDatabase::open(file("Kestrix Bayesian.db"));
        CoreModels::setDatabase(mySettingsDb);
        CoreModels::setEmailDatabase(myEmailDb);
        CoreModels::setBayesianDatabase(myBayesDb);
        CoreModels::setupCoreModels();
        SenderTable::setup(mySettingsDb);
    }

    // A collected message as an account stores it: status 30, folder 8, no account.
    EmailRecordCorePtr storedMessage(const std::string& source) {
        EmailRecordCorePtr record = EmailTable::registered()->newCollectedRecord(
            source, "uid-" + std::to_string(++myUid), static_cast<double>(source.size()), 1);
        record->setAccountID(-1);
        record->setStatus(MessageTypes::WaitingToBeFiltered);
        record->setFolder(MailFolders::Collected);
        record->save();
        return record;
    }
    // The stored row, read again from the file.
    static EmailRecordCorePtr reloaded(const EmailRecordCorePtr& record) {
        return EmailTable::registered()->record(record->id());
    }

    static void setSetting(const char* key, bool value) {
        CoreModels::SettingsModel()->setValue(std::string(key), value);
    }
    SenderRecordPtr addSender(const std::string& address, int kind) {
        SenderRecordPtr sender = SenderTable::shared()->newSender();
        sender->setAddress(address);
        sender->setKind(kind);
        sender->save();
        return sender;
    }
    [[nodiscard]] std::int64_t count(const OVDatabasePtr& db, const std::string& sql) const {
        return db->select({sql, {}}).field("n").toInt64();
    }
    // Runs the items on the filtering queue and waits until it is idle.
    static void runOnQueue(const std::vector<QueuableItemPtr>& items) {
        for (const auto& item : items)
            FilteringObjects::queue().Add(item);
        ASSERT_TRUE(FilteringObjects::queue().wait(std::chrono::seconds(30)));
    }

    OVDatabasePtr mySettingsDb;
    OVDatabasePtr myEmailDb;
    OVDatabasePtr myBayesDb;
    int myUid = 0;
};

} // namespace KestrixTest
