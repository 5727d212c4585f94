// Test support for whole fetches: the program's data, the real filtering pipeline (a friend and a
// spammer on the sender lists decide ham and spam), accounts whose passwords stand in a private
// keyring, a watcher over them, and ham and spam messages.
#pragma once

#include "filter/filteringqueue.h"
#include "filter/senders.h"
#include "model/settings.h"
#include "retrieval/accounts.h"
#include "retrieval/fetchsession.h"
#include "tests/retrieval/fetchfixture.h"
#include "tests/retrieval/watcherrecorder.h"
#include "tests/support/keyring.h"
#include "tests/support/testca.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace KestrixTest {

inline QByteArray mailFrom(const std::string& from, const std::string& subject, int bodyLines = 3) {
    std::string source = "From: " + from + "\r\nTo: me@home.example\r\nSubject: " + subject +
                         "\r\nDate: Tue, 5 Mar 2002 09:15:00 +0000\r\n\r\n";
    for (int i = 0; i < bodyLines; ++i)
        source += "Line " + std::to_string(i) + " of the message about " + subject + ".\r\n";
    return QByteArray::fromStdString(source);
}
inline QByteArray ham(const std::string& subject, int bodyLines = 3) {
    return mailFrom("Friend <friend@good.example>", subject, bodyLines);
}
inline QByteArray spam(const std::string& subject, int bodyLines = 3) {
    return mailFrom("Seller <seller@spam.example>", subject, bodyLines);
}

class FetchTest : public FetchDataTest {
protected:
    static constexpr double kScale = 0.1; // 1 s of the design is 100 ms

    void SetUp() override {
        FetchDataTest::SetUp();
        FetchSessions::install();
        AccountRecordFetchable::setSessionTiming({kScale});
        SettingsDBModelPtr settings = CoreModels::SettingsModel();
        settings->setValue(std::string(SettingsKeys::CAFile), testCaCertificate().toStdString());
        addSender("friend@good.example", SenderKind::Friend);
        addSender("seller@spam.example", SenderKind::Spammer);
        mySeams.install();
        myWatcher = std::make_unique<AccountWatcher>(AccountModels::accountsModel(),
                                                     AccountModels::outgoingAccountsModel());
        myRecorder = std::make_unique<WatcherRecorder>(*myWatcher);
    }
    void TearDown() override {
        (void)FilteringObjects::queue().wait(std::chrono::seconds(30));
        myRecorder.reset();
        myWatcher.reset();
        FilteringObjects::shutdown();
        FetchDataTest::TearDown();
    }

    static void addSender(const std::string& address, int kind) {
        const SenderRecordPtr sender = SenderTable::shared()->newSender();
        sender->setAddress(address);
        sender->setKind(kind);
        sender->save();
    }
    // type: AccountRecordCore::POP3 or IMAP; ssl: the account's choice (0 plain, with STLS or
    // STARTTLS when offered; 1 implicit TLS).
    static AccountRecordPtr addAccount(const std::string& user, const std::string& password,
                                       quint16 port, bool proxied = false,
                                       int type = AccountRecordCore::POP3, int ssl = 0) {
        auto account = std::dynamic_pointer_cast<AccountRecord>(
            AccountModels::accountsTable()->getNewRecord());
        account->setDescription(user + "'s mail");
        account->setUsername(user);
        account->setMailserver("127.0.0.1");
        account->setAccountType(type);
        account->setSsl(ssl);
        account->setOriginalPort(port);
        account->setUseCustomPort(true);
        account->setProxied(proxied);
        account->save();
        account->setPassword(password);
        account->save();
        return account;
    }

    // Waits until every account's session has ended once more and the filtering queue has
    // done the work the sessions left it.
    bool untilSessionsEnd(const std::vector<AccountRecordPtr>& accounts, int seconds = 120) {
        std::vector<int> before;
        for (const auto& account : accounts)
            before.push_back(myRecorder->closingStops(account->accountID()));
        const bool ended = waitFor(
            [&] {
                for (std::size_t i = 0; i < accounts.size(); ++i)
                    if (myRecorder->closingStops(accounts[i]->accountID()) == before[i])
                        return false;
                return true;
            },
            seconds * 1000);
        return ended && FilteringObjects::queue().wait(std::chrono::seconds(30));
    }
    bool fetchAll(const std::vector<AccountRecordPtr>& accounts) {
        myWatcher->startFetchingAll(true);
        return untilSessionsEnd(accounts);
    }

    RecordedSeams mySeams;
    std::unique_ptr<AccountWatcher> myWatcher;
    std::unique_ptr<WatcherRecorder> myRecorder;
};

} // namespace KestrixTest
