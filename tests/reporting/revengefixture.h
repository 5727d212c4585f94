// Test support for spam reports: fresh settings, e-mail and accounts files set up as a program
// does at start, a user account, an outgoing account, spam messages, and a way to run the report
// queues (and the outside reporter) until they are done.
#pragma once

#include "model/coremodels.h"
#include "model/emailtable.h"
#include "persistence/sqlitedatabase.h"
#include "reporting/reportforms.h"
#include "reporting/reportlinks.h"
#include "reporting/revenge.h"
#include "reporting/revengeprocessing.h"
#include "retrieval/accountmodels.h"
#include "tests/support/datafixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace KestrixTest {

inline constexpr const char* kUserAddress = "me@example.org";

// A spam message with every kind of recipient field, folded ones among them.
inline const std::string kSpamHeaders = "Return-Path: <bulk@spam.example>\r\n"
                                        "From: \"Winner\" <win@spam.example>\r\n"
                                        "To: me@example.org,\r\n"
                                        "\tfriend@example.org\r\n"
                                        "CC: other@example.org\r\n"
                                        "bcc: hidden@example.org\r\n"
                                        "Resent-To: resent@example.org\r\n"
                                        "Subject: You won\r\n"
                                        "Date: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
                                        "Message-ID: <1@spam.example>";
inline const std::string kSpamBody = "Claim your prize.\r\n.\r\nNow!\r\n";

class RevengeFixture : public FreshDataTest {
protected:
    void open() override {
        myMainDb = OVSQLiteDatabase::open(file("Kestrix Settings.db"));
        myEmailDb = OVSQLiteDatabase::open(file("Kestrix Email.db"));
        myAccountsDb = OVSQLiteDatabase::open(file("Email Accounts.db"));
        CoreModels::setDatabase(myMainDb);
        CoreModels::setEmailDatabase(myEmailDb);
        CoreModels::setAccountsDatabase(myAccountsDb);
        CoreModels::setupCoreModels();
        AccountModels::setupDesktopDBs();
    }
    void TearDown() override {
        myProcessing.reset();
        FreshDataTest::TearDown();
    }

    // The processing under test; its sender records the report messages handed to it.
    RevengeProcessing& processing(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        if (!myProcessing)
            myProcessing = std::make_unique<RevengeProcessing>(
                [this](std::int64_t id) { sent.push_back(id); }, timeout);
        return *myProcessing;
    }

    static void addUserAccount(const std::string& address = kUserAddress) {
        auto account = AccountModels::accountsTable()->getNewRecord();
        account->setField("username", "me");
        account->setField("mailserver", "mail.example.org");
        account->setField("emailaddress", address);
        account->save();
    }
    static std::int64_t addOutAccount() {
        auto account = std::dynamic_pointer_cast<OutAccountRecord>(
            AccountModels::outAccountsTable()->getNewRecord());
        account->setMailserver("smtp.example.org");
        account->save();
        account->setEnabled(true);
        account->save();
        return account->id();
    }
    // Switches the shipped authority of the program id on for manual and/or automatic reports.
    void enable(int programID, bool manual = true, bool automatic = false) {
        (void)RevengeSettings::RevengeModel();
        myMainDb->execute(
            {"update Revenge set manualrevenge = ?, autorevenge = ? where programID = ?",
             {manual, automatic, programID}});
    }
    static std::int64_t addSpam(int status = 9, int folder = 1,
                                const std::string& headers = kSpamHeaders,
                                const std::string& body = kSpamBody) {
        const EmailRecordCorePtr record = EmailTable::registered()->newRecord();
        record->setHeaders(headers);
        record->setBody(body);
        record->setAccountID(1);
        record->setStatus(status);
        record->setFolder(folder);
        record->save();
        return record->id();
    }
    static int status(std::int64_t id) { return EmailTable::registered()->record(id)->Status(); }
    static EmailRecordCorePtr message(std::int64_t id) {
        return EmailTable::registered()->record(id);
    }
    // The ids of the messages in the folder, in order.
    std::vector<std::int64_t> inFolder(int folder) const {
        std::vector<std::int64_t> ids;
        for (auto rows = myEmailDb->select(
                 {"select emailid from email where folder = ? order by emailid", {folder}});
             !rows.eof(); rows.moveNext())
            ids.push_back(rows.field("emailid").toInt64());
        return ids;
    }

    // Runs the event loop until the queues and the reporter are idle (at most 30 s).
    void runQueues() {
        QElapsedTimer clock;
        clock.start();
        const auto busy = [this] {
            return myProcessing && (myProcessing->reportingQueue().QueueCount() > 0 ||
                                    myProcessing->externalRevengeQueue().QueueCount() > 0 ||
                                    myProcessing->reporter().pending() > 0);
        };
        while (busy() && clock.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_FALSE(busy()) << "the report queues did not finish";
    }
    // Settles the reports handed to the sender as sent.
    void allSent() {
        for (const std::int64_t id : sent) {
            ReportLinks::registered()->reportSent(id);
            message(id)->deleteRecord();
        }
        sent.clear();
    }

    OVDatabasePtr myMainDb;
    OVDatabasePtr myEmailDb;
    OVDatabasePtr myAccountsDb;
    std::unique_ptr<RevengeProcessing> myProcessing;
    std::vector<std::int64_t> sent;
};

} // namespace KestrixTest
