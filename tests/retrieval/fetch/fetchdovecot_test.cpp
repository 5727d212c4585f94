// Whole fetches against a real Dovecot: accounts collect, file and filter their mail with the
// real pipeline, delete the spam from the server, remember what they kept, and report it all
// through the account watcher.
#include "tests/retrieval/fetch/fetchfixture.h"
#include "tests/support/debugmode.h"
#include "tests/support/dovecot.h"
#include "tests/support/logcapture.h"
#include "tests/support/relay.h"

#include <algorithm>

using KestrixTest::ham;
using KestrixTest::spam;
using KestrixTest::TestDovecot;

namespace {

// The accounts in this file log in with the user name plus "-pw" unless a test passes another
// password.
const QString kAlice = QStringLiteral("alice");
const QString kBob = QStringLiteral("bob");

// One Dovecot serves the whole suite. Before each test both mailboxes are emptied, so every test
// starts from servers holding only what it delivers.
class FetchDovecot : public KestrixTest::FetchTest {
protected:
    // The server starts once for all tests, with the two users and their right passwords.
    static void SetUpTestSuite() {
        theDovecot = std::make_unique<TestDovecot>(
            QList<KestrixTest::MailUser>{{kAlice, "alice-pw"}, {kBob, "bob-pw"}});
    }
    static void TearDownTestSuite() { theDovecot.reset(); }
    // The checks run before the base setup, so a server that failed to start stops the test with
    // its report instead of leaving fetches to time out.
    void SetUp() override {
        ASSERT_TRUE(theDovecot->running()) << theDovecot->report().toStdString();
        ASSERT_TRUE(theDovecot->clear(kAlice) && theDovecot->clear(kBob));
        FetchTest::SetUp();
    }

    // An empty password means the user's right one, for example "alice-pw". The account connects
    // to Dovecot's POP3 port directly, unless a test builds it on a relay port.
    static AccountRecordPtr account(const QString& user, bool proxied = false,
                                    const std::string& password = {}) {
        return addAccount(user.toStdString(),
                          password.empty() ? user.toStdString() + "-pw" : password,
                          theDovecot->pop3Port(), proxied);
    }
    // The UIDLs are in server order, so index 0 is the oldest message still on the server.
    static std::vector<std::string> uidls(const QString& user) {
        std::vector<std::string> found;
        for (const auto& message : theDovecot->messages(user))
            found.push_back(message.uidl.toStdString());
        return found;
    }
    static std::vector<std::string> subjectsOnServer(const QString& user) {
        std::vector<std::string> found;
        for (const auto& message : theDovecot->messages(user))
            found.push_back(message.subject.toStdString());
        return found;
    }
    // The client's POP3 commands of the log (debug mode) that fetch or delete.
    static std::vector<std::string> retrAndDele(const KestrixTest::LogCapture& log) {
        std::vector<std::string> commands;
        for (const auto& line : log.messages()) {
            const auto at = line.find(": > ");
            if (at != std::string::npos && (line.find("> RETR") != std::string::npos ||
                                            line.find("> DELE") != std::string::npos))
                commands.push_back(line.substr(at + 4));
        }
        return commands;
    }

    static std::unique_ptr<TestDovecot> theDovecot;
};
// This is the out-of-class definition the static member needs; it stays empty until the suite
// starts.
std::unique_ptr<TestDovecot> FetchDovecot::theDovecot;

// Alice is proxied and bob is not. Each receives one ham and one spam in opposite orders, so the
// filing and the server-side spam deletion are checked for both orders.
TEST_F(FetchDovecot, TwoAccountsCollectFileAndCleanTheirServersTogether) {
    CoreModels::SettingsModel()->setValue(std::string(SettingsKeys::TriggerClient), true);
    CoreModels::SettingsModel()->setValue(std::string(SettingsKeys::EmailClientToTrigger),
                                          std::string("Thunderbird"));
    const auto alice = account(kAlice, true);
    const auto bob = account(kBob);
    ASSERT_TRUE(theDovecot->deliver(kAlice, {ham("alice ham"), spam("alice spam")}));
    ASSERT_TRUE(theDovecot->deliver(kBob, {spam("bob spam"), ham("bob ham")}));
    // Bob's UIDs recorded for another account do not make bob skip anything.
    for (const std::string& uid : uidls(kBob)) {
        const KXUIDRecordPtr other = uidTable()->recordOrNew(uid, 999);
        other->setScheduledForDeletion(false);
        other->save();
    }
    ASSERT_TRUE(fetchAll({alice, bob}));

    EXPECT_EQ(myWatcher->NumberOfAccountsFetching(), 0);
    for (const auto& one : {alice, bob}) {
        SCOPED_TRACE(one->username());
        const auto names = myRecorder->namesOf(one->accountID());
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(names.front(), "fetchStarted");
        EXPECT_EQ(names.back(), "fetchStopped");
        // Exactly one stop per account shows that the session closed once.
        EXPECT_EQ(std::count(names.begin(), names.end(), "fetchStopped"), 1);
        const auto events = myRecorder->of(one->accountID());
        EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const OVEventPtr& event) {
            return event->getNamedParameter("status").toString() ==
                   one->description() + ": Fetching message 2 of 2.";
        }));
    }
    // The schedules were off from the first start to the end of the cycle.
    ASSERT_GE(mySeams.schedules.size(), 3u);
    EXPECT_EQ(mySeams.schedules.back(), true);
    EXPECT_TRUE(std::all_of(mySeams.schedules.begin(), mySeams.schedules.end() - 1,
                            [](bool on) { return !on; }));
    EXPECT_EQ(mySeams.triggered, std::vector<std::string>{"beginFetch Thunderbird"});

    // Spam is gone from the server, ham stays, with its UID row; the spam's row went with it.
    EXPECT_EQ(subjectsOnServer(kAlice), std::vector<std::string>{"alice ham"});
    EXPECT_EQ(subjectsOnServer(kBob), std::vector<std::string>{"bob ham"});
    // After the spam is deleted, the ham is the oldest message left, so its UIDL at index 0 is the
    // only row, and it is not scheduled.
    EXPECT_EQ(uidRows(alice->accountID()),
              (std::map<std::string, bool>{{uidls(kAlice)[0], false}}));
    EXPECT_EQ(uidRows(bob->accountID()), (std::map<std::string, bool>{{uidls(kBob)[0], false}}));
    // The stored mail keeps both messages in delivery order, including the spam removed from the
    // server.
    EXPECT_EQ(storedSubjects(alice->accountID()),
              (std::vector<std::string>{"alice ham", "alice spam"}));
    EXPECT_EQ(storedSubjects(bob->accountID()), (std::vector<std::string>{"bob spam", "bob ham"}));

    // Ham deleted by hand leaves the table with the next session; new mail comes, nothing twice.
    ASSERT_TRUE(theDovecot->clear(kAlice));
    ASSERT_TRUE(theDovecot->deliver(kAlice, {ham("alice later")}));
    ASSERT_TRUE(fetchAll({alice, bob}));
    // Index 0 is now the new message, because the old ham's row was dropped when the server no
    // longer listed it; nothing was fetched twice, so 3 messages are stored.
    EXPECT_EQ(uidRows(alice->accountID()),
              (std::map<std::string, bool>{{uidls(kAlice)[0], false}}));
    EXPECT_EQ(storedSubjects(alice->accountID()),
              (std::vector<std::string>{"alice ham", "alice spam", "alice later"}));
    EXPECT_EQ(storedSubjects(bob->accountID()).size(), 2u);
}

// Alice gets two stops: the first carries the authentication error, and the second is the closing
// one with no error.
TEST_F(FetchDovecot, AWrongPasswordStopsItsAccountOnly) {
    const auto alice = account(kAlice, false, "wrong");
    const auto bob = account(kBob);
    ASSERT_TRUE(theDovecot->deliver(kAlice, {ham("alice ham")}));
    ASSERT_TRUE(theDovecot->deliver(kBob, {ham("bob ham")}));
    ASSERT_TRUE(fetchAll({alice, bob}));

    const auto events = myRecorder->of(alice->accountID());
    std::vector<OVEventPtr> stops;
    std::copy_if(events.begin(), events.end(), std::back_inserter(stops),
                 [](const OVEventPtr& event) { return event->name() == "fetchStopped"; });
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_TRUE(stops[0]->getNamedParameter("haserror").toBool());
    EXPECT_NE(stops[0]->getNamedParameter("errormessage").toString().find("Authentication"),
              std::string::npos)
        << stops[0]->getNamedParameter("errormessage").toString();
    EXPECT_NE(stops[0]->getNamedParameter("errornumber").toInt(), 0);
    EXPECT_FALSE(stops[1]->hasNamedParameter("haserror"));
    EXPECT_EQ(myWatcher->NumberOfAccountsFetching(), 0);
    // Nothing of alice's was touched; bob's fetch went on.
    EXPECT_TRUE(uidRows(alice->accountID()).empty());
    EXPECT_TRUE(storedSubjects(alice->accountID()).empty());
    EXPECT_EQ(subjectsOnServer(kAlice), std::vector<std::string>{"alice ham"});
    EXPECT_EQ(storedSubjects(bob->accountID()), std::vector<std::string>{"bob ham"});
    EXPECT_EQ(uidRows(bob->accountID()).size(), 1u);
}

// Each case builds a new account record, so the events of one case do not mix with the other's.
TEST_F(FetchDovecot, TheConnectionTestReportsItsResult) {
    ASSERT_TRUE(theDovecot->deliver(kAlice, {ham("alice ham")}));
    const struct {
        const char* password;
        bool success;
    } cases[] = {{"alice-pw", true}, {"wrong", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        const auto alice = account(kAlice, false, c.password);
        // Test() runs a session that only reports success or failure through TestStarted and
        // TestResultReceived.
        alice->Test();
        ASSERT_TRUE(untilSessionsEnd({alice}));
        const auto names = myRecorder->namesOf(alice->accountID());
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(names.front(), "TestStarted");
        const auto events = myRecorder->of(alice->accountID());
        const auto result = std::find_if(events.begin(), events.end(), [](const OVEventPtr& e) {
            return e->name() == "TestResultReceived";
        });
        ASSERT_NE(result, events.end());
        EXPECT_EQ((*result)->getNamedParameter("Success").toBool(), c.success);
        EXPECT_EQ((*result)->getNamedParameter("haserror").toBool(), !c.success);
        if (!c.success) {
            EXPECT_NE(
                (*result)->getNamedParameter("errormessage").toString().find("Authentication"),
                std::string::npos);
        }
        // A test fetches nothing.
        EXPECT_TRUE(storedSubjects(alice->accountID()).empty());
        EXPECT_EQ(subjectsOnServer(kAlice), std::vector<std::string>{"alice ham"});
        EXPECT_EQ(myWatcher->NumberOfAccountsFetching(), 0);
    }
}

// The throttled relay slows the download enough for the cancel to arrive while message 1 of 3 is
// still in progress.
TEST_F(FetchDovecot, ACancelledFetchReportsOnlyItsEndAndLeavesTheMailOnTheServer) {
    ASSERT_TRUE(
        theDovecot->deliver(kAlice, {ham("first", 1500), ham("second", 1500), ham("third", 1500)}));
    const KestrixTest::TestRelay relay(theDovecot->pop3Port(),
                                       {.kind = KestrixTest::RelayFault::Throttle, .bytes = 20000});
    ASSERT_TRUE(relay.running()) << relay.report().toStdString();
    // In the design's own time: the rest of the cancelled download (at most 3 s here) may take
    // 5 s to drain before the line is given up.
    AccountRecordFetchable::setSessionTiming({1.0});
    const auto alice = addAccount("alice", "alice-pw", relay.port());
    myWatcher->startFetchingAll(true);
    // The wait is on the status text, because it is the only sign that the first RETR has begun.
    ASSERT_TRUE(KestrixTest::waitFor([&] {
        const auto events = myRecorder->of(alice->accountID());
        return std::any_of(events.begin(), events.end(), [](const OVEventPtr& event) {
            return event->getNamedParameter("status").toString().ends_with(
                "Fetching message 1 of 3...");
        });
    }));
    myWatcher->stopFetchingAll();
    ASSERT_TRUE(untilSessionsEnd({alice}));
    const auto names = myRecorder->namesOf(alice->accountID());
    EXPECT_EQ(std::count(names.begin(), names.end(), "fetchStopped"), 1);
    // The single stop is the closing one, and all three messages stay on the server because
    // nothing was deleted.
    EXPECT_EQ(myRecorder->closingStops(alice->accountID()), 1);
    EXPECT_EQ(myWatcher->NumberOfAccountsFetching(), 0);
    EXPECT_EQ(theDovecot->messages(kAlice).size(), 3u);
    EXPECT_LT(storedSubjects(alice->accountID()).size(), 3u);
}

// The relay cuts only the first connection after 65 KiB. The first fetch stores the spam and
// schedules its row, but the line is gone before DELE, so the server keeps all three messages.
TEST_F(FetchDovecot, SpamCutOffWithItsLineIsDeletedFirstThingNextTime) {
    // The line breaks after the first message (spam) has come whole.
    ASSERT_TRUE(theDovecot->deliver(
        kAlice, {spam("spam first", 1000), ham("ham second", 1000), ham("ham third", 1000)}));
    const auto spamUid = uidls(kAlice)[0];
    const KestrixTest::TestRelay relay(
        theDovecot->pop3Port(),
        {.kind = KestrixTest::RelayFault::Cut, .bytes = 65 * 1024, .connections = 1});
    ASSERT_TRUE(relay.running()) << relay.report().toStdString();
    const auto alice = addAccount("alice", "alice-pw", relay.port());
    ASSERT_TRUE(fetchAll({alice}));
    EXPECT_EQ(storedSubjects(alice->accountID()), std::vector<std::string>{"spam first"});
    EXPECT_EQ(uidRows(alice->accountID()), (std::map<std::string, bool>{{spamUid, true}}));
    EXPECT_EQ(theDovecot->messages(kAlice).size(), 3u);

    const KestrixTest::DebugMode traced;
    const KestrixTest::LogCapture log;
    // The second connection passes whole. The scheduled row makes DELE 1 the first command, the
    // spam is never fetched again, and the two hams follow.
    ASSERT_TRUE(fetchAll({alice}));
    const auto commands = retrAndDele(log);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front(), "DELE 1");
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "RETR 1"), 0);
    EXPECT_EQ(storedSubjects(alice->accountID()),
              (std::vector<std::string>{"spam first", "ham second", "ham third"}));
    EXPECT_EQ(subjectsOnServer(kAlice), (std::vector<std::string>{"ham second", "ham third"}));
    EXPECT_EQ(uidRows(alice->accountID()).size(), 2u);
}

// The row is scheduled by hand between fetches. The next session deletes that message before it
// retrieves anything, so only message 2 is fetched.
TEST_F(FetchDovecot, ARowScheduledWhileIdleIsDeletedBeforeAnythingIsFetched) {
    const auto alice = account(kAlice);
    ASSERT_TRUE(theDovecot->deliver(kAlice, {ham("kept")}));
    ASSERT_TRUE(fetchAll({alice}));
    // The e-mail program deleted the message it collected; new mail has come meanwhile.
    const auto kept = uidls(kAlice);
    ASSERT_EQ(kept.size(), 1u);
    const KXUIDRecordPtr row = uidTable()->Record_(kept[0], alice->accountID());
    row->setScheduledForDeletion(true);
    row->save();
    ASSERT_TRUE(theDovecot->deliver(kAlice, {ham("new")}));
    const KestrixTest::DebugMode traced;
    const KestrixTest::LogCapture log;
    ASSERT_TRUE(fetchAll({alice}));
    EXPECT_EQ(retrAndDele(log), (std::vector<std::string>{"DELE 1", "RETR 2"}));
    EXPECT_EQ(subjectsOnServer(kAlice), std::vector<std::string>{"new"});
    EXPECT_EQ(uidRows(alice->accountID()),
              (std::map<std::string, bool>{{uidls(kAlice)[0], false}}));
}

// After a fetch, once the test drops its pointer and the model uncaches the id, the record must be
// freed. This shows that neither the ended session nor the watcher keeps a strong reference to it.
TEST_F(FetchDovecot, AnAccountLetGoOfGoesWithItsSession) {
    ASSERT_TRUE(theDovecot->deliver(kAlice, {ham("alice ham")}));
    auto alice = account(kAlice);
    ASSERT_TRUE(fetchAll({alice}));
    const std::weak_ptr<AccountRecord> watched = alice;
    const std::int64_t id = alice->accountID();
    alice.reset();
    AccountModels::accountsModel()->uncacheValue(id);
    EXPECT_TRUE(watched.expired());
}

} // namespace
