// The account watcher on events that accounts broadcast straight to it.
#include "model/settings.h"
#include "retrieval/accounterror.h"
#include "retrieval/accounts.h"
#include "retrieval/fetchsession.h"
#include "retrieval/mailerror.h"
#include "tests/retrieval/fetchfixture.h"
#include "tests/retrieval/watcherrecorder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using KestrixTest::RecordedSeams;
using KestrixTest::WatcherRecorder;

// Each test gets a fresh watcher over the incoming and outgoing account models, with a recorder
// attached to it and the recorded seams installed, so a test reads back only what this watcher
// passed on.
class AccountWatcherTest : public KestrixTest::FetchDataTest {
protected:
    // The base data comes first because the models the watcher is built on live in it, and the
    // recorder takes the watcher by reference, so it has to be made last.
    void SetUp() override {
        FetchDataTest::SetUp();
        FetchSessions::install();
        mySeams.install();
        myWatcher = std::make_unique<AccountWatcher>(AccountModels::accountsModel(),
                                                     AccountModels::outgoingAccountsModel());
        myRecorder = std::make_unique<WatcherRecorder>(*myWatcher);
    }
    // The teardown runs in reverse: the recorder holds a reference to the watcher, so it goes
    // first, and both go before the base tears down the models they listen to.
    void TearDown() override {
        myRecorder.reset();
        myWatcher.reset();
        FetchDataTest::TearDown();
    }

    // Saving the new record is what makes the accounts model announce it, which the model-events
    // test relies on; every account gets the same mail server unless a test changes it.
    static AccountRecordPtr account(const std::string& user) {
        auto record = std::dynamic_pointer_cast<AccountRecord>(
            AccountModels::accountsTable()->getNewRecord());
        record->setUsername(user);
        record->setMailserver("mail.example");
        record->save();
        return record;
    }
    // The event always carries the sender's recordID first, then any extra parameters in the order
    // given.
    static void send(const AccountRecordPtr& from, const char* name,
                     std::initializer_list<std::pair<const char*, OVVariant>> parameters = {}) {
        auto event = std::make_shared<OVEvent>(name);
        event->addNamedParameter("recordID", from->accountID());
        for (const auto& [key, value] : parameters)
            event->addNamedParameter(key, value);
        // The record itself is the broadcaster, so the watcher sees the event exactly as if the
        // account had sent it.
        OVEventGlobals::broadcastEvent(static_cast<OVBroadcasterInterface*>(from.get()), event);
    }
    // Scans the recorder's events from newest to oldest and returns the latest one with that name,
    // or nullptr if none was recorded; callers that dereference the result assume one exists.
    [[nodiscard]] OVEventPtr last(const std::string& name) const {
        const auto events = myRecorder->events();
        for (auto event = events.rbegin(); event != events.rend(); ++event)
            if ((*event)->name() == name)
                return *event;
        return nullptr;
    }

    RecordedSeams mySeams;
    std::unique_ptr<AccountWatcher> myWatcher;
    std::unique_ptr<WatcherRecorder> myRecorder;
};

// ann 1000 plus bob 500 gives 1500; bob's later 0 is dropped, so ann's 2000 adds to bob's kept 500
// for 2500.
TEST_F(AccountWatcherTest, SumsTheProgressOfEveryAccountAndIgnoresNothingReported) {
    const auto first = account("ann");
    const auto second = account("bob");
    send(first, "dataReceivedChanged", {{"dataReceived", 1000.0}});
    send(second, "dataReceivedChanged", {{"dataReceived", 500.0}});
    EXPECT_EQ(last("dataReceivedChanged")->getNamedParameter("dataReceived").toDouble(), 1500);
    // 0 changes nothing and is not passed on; the account keeps its last value.
    const std::size_t before = myRecorder->events().size();
    send(second, "dataReceivedChanged", {{"dataReceived", 0.0}});
    EXPECT_EQ(myRecorder->events().size(), before);
    send(first, "dataReceivedChanged", {{"dataReceived", 2000.0}});
    EXPECT_EQ(last("dataReceivedChanged")->getNamedParameter("dataReceived").toDouble(), 2500);
    // Maxima are summed as whole bytes.
    send(first, "dataMaximumChanged", {{"dataMaximum", 1000.7}});
    send(second, "dataMaximumChanged", {{"dataMaximum", 500.6}});
    EXPECT_EQ(last("dataMaximumChanged")->getNamedParameter("dataMaximum").toDouble(), 1500);
    // The sums carry no account.
    EXPECT_FALSE(last("dataMaximumChanged")->hasNamedParameter("recordID"));
}

// flatten turns the object parameters of an event into plain ones: a record becomes its recordID,
// and an error becomes haserror, errormessage and errornumber, while Record and error themselves
// are removed.
TEST_F(AccountWatcherTest, FlattensRecordsAndErrorsForTheLink) {
    const auto record = account("ann");
    const struct {
        const char* name;
        OVVariant record, error;
        bool hasRecordID, hasError;
        std::string message;
        int number;
    } cases[] = {
        {"a record", OVVariant(std::static_pointer_cast<OVRecord>(record)), {}, true, false, "", 0},
        {"an account error",
         {},
         OVVariant(std::make_shared<AccountError>("Bad news.", false, 103)),
         false,
         true,
         "Bad news.",
         103},
        {"a number alone",
         {},
         OVVariant(std::make_shared<AccountError>(-305)),
         false,
         true,
         "TCP Error -305",
         -305},
        {"no error", {}, OVVariant(), false, false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OVEvent event("fetchStopped");
        // A record is added only when the case has one, but Error is always added, even when it is
        // null, to cover the no-error case.
        if (!c.record.isNull())
            event.addNamedParameter("Record", c.record);
        event.addNamedParameter("Error", c.error);
        const OVEventPtr flat = AccountWatcher::flatten(event);
        EXPECT_FALSE(flat->hasNamedParameter("Record"));
        EXPECT_FALSE(flat->hasNamedParameter("error"));
        EXPECT_EQ(flat->hasNamedParameter("recordID"), c.hasRecordID);
        if (c.hasRecordID) {
            EXPECT_EQ(flat->getNamedParameter("recordID").toInt64(), record->accountID());
        }
        EXPECT_EQ(flat->hasNamedParameter("haserror"), c.hasError);
        // In the record and no-error cases these parameters are expected to read as an empty
        // message and 0.
        EXPECT_EQ(flat->getNamedParameter("errormessage").toString(), c.message);
        EXPECT_EQ(flat->getNamedParameter("errornumber").toInt(), c.number);
    }
}

// Both reachable accounts point at port 1 on the local host with a custom port, so each connection
// is refused. The disabled account must produce no events at all, and the trigger settings make
// the end of the cycle call the e-mail program.
TEST_F(AccountWatcherTest, CountsSessionsByTheirClosingStopAndCleansUpOnce) {
    CoreModels::SettingsModel()->setValue(std::string(SettingsKeys::TriggerClient), true);
    CoreModels::SettingsModel()->setValue(std::string(SettingsKeys::EmailClientToTrigger),
                                          std::string("Thunderbird"));
    // Two helper accounts whose server refuses the connection; a disabled one is not fetched.
    const auto first = account("ann");
    const auto second = account("bob");
    const auto disabled = account("cy");
    disabled->setEnabled(false);
    for (const auto& refused : {first, second}) {
        refused->setMailserver("127.0.0.1");
        refused->setOriginalPort(1);
        refused->setUseCustomPort(true);
    }
    // The argument marks the fetch as user-initiated, which the failed events are checked to
    // carry.
    myWatcher->startFetchingAll(true);
    ASSERT_TRUE(KestrixTest::waitFor([&] {
        return myRecorder->closingStops(first->accountID()) == 1 &&
               myRecorder->closingStops(second->accountID()) == 1;
    }));
    EXPECT_EQ(myWatcher->NumberOfAccountsFetching(), 0);
    EXPECT_TRUE(myRecorder->of(disabled->accountID()).empty());
    // The seams record one false as each of the two fetches starts, and a single true once neither
    // is left.
    EXPECT_EQ(mySeams.schedules, (std::vector<bool>{false, false, true}));
    // The failures come first and do not count; the cycle still tells the e-mail program.
    EXPECT_EQ(mySeams.triggered, std::vector<std::string>{"beginFetch Thunderbird"});
    // Each account reports at least a start, an error event and a closing stop. The error is
    // already flattened, so it carries the refused number and no raw Error object.
    for (const auto& account : {first, second}) {
        const auto names = myRecorder->namesOf(account->accountID());
        ASSERT_GE(names.size(), 3u);
        EXPECT_EQ(names.front(), "fetchStarted");
        EXPECT_EQ(names.back(), "fetchStopped");
        const auto events = myRecorder->of(account->accountID());
        const auto failed = std::find_if(events.begin(), events.end(), [](const auto& event) {
            return event->getNamedParameter("haserror").toBool();
        });
        ASSERT_NE(failed, events.end());
        EXPECT_EQ((*failed)->getNamedParameter("errornumber").toInt(), OVMailError::Refused);
        EXPECT_TRUE((*failed)->getNamedParameter("userInitiated").toBool());
        EXPECT_FALSE((*failed)->hasNamedParameter("Error"));
    }
    // A cancelled stop does not count either; the trigger waits for the next helper fetch.
    send(first, "fetchStarted");
    // The count rises to 1 on the start, and the cancelled stop leaves it there.
    send(first, "fetchStopped", {{"userCancelled", true}, {"Error", OVVariant()}});
    EXPECT_EQ(myWatcher->NumberOfAccountsFetching(), 1);
    send(first, "fetchStopped", {{"userCancelled", false}, {"Error", OVVariant()}});
    EXPECT_EQ(myWatcher->NumberOfAccountsFetching(), 0);
    // The manual start and its uncancelled stop append one more false and true pair to the
    // schedules.
    EXPECT_EQ(mySeams.schedules, (std::vector<bool>{false, false, true, false, true}));
    EXPECT_EQ(mySeams.triggered.size(), 1u);
}

// Saving a record in either model is passed on under the watcher's own event names, and the new
// account is subscribed to at once, so its broadcasts arrive tagged with its recordID.
TEST_F(AccountWatcherTest, ModelEventsArePassedOnUnderTheirWatcherNames) {
    const auto added = account("ann");
    const OVEventPtr announced = last("AccountRecordsChanged");
    ASSERT_TRUE(announced);
    EXPECT_EQ(announced->getNamedParameter("recordID").toInt64(), added->accountID());
    // The new account is listened to.
    send(added, "statusChanged", {{"status", "ann: Logging in."}});
    EXPECT_EQ(last("statusChanged")->getNamedParameter("recordID").toInt64(), added->accountID());
    // The outgoing record is set up through a generic field name and saved, which alone triggers
    // the SMTP event.
    auto outgoing = AccountModels::outAccountsTable()->getNewRecord();
    outgoing->setField("mailserver", "smtp.example");
    outgoing->save();
    EXPECT_TRUE(last("SMTPAccountRecordsChanged"));
}

} // namespace
