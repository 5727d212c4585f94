// The agent's end of the link in the test's process: the desktop's commands and what the agent
// sends back, with stand-ins for the account watcher.
#include "agent/clientcommands.h"
#include "core/log.h"
#include "filter/senders.h"
#include "filter/spamvertised.h"
#include "model/emailtable.h"
#include "model/messagetypes.h"
#include "model/settings.h"
#include "tests/agent/endpointfixture.h"
#include "tests/support/debugmode.h"
#include "tests/support/logcapture.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

using KestrixTest::EndpointTest;

// Each test starts with messages 1 to kMessages stored as collected, unsure mail, so a command's
// effect shows as a changed status on the ids it named and an unchanged status on every other id.
class AgentEndpointTest : public EndpointTest {
protected:
    void SetUp() override {
        EndpointTest::SetUp();
        // The loop starts at 1 because storeMessage asserts that message n gets id n, so id n
        // always pairs with the sender sender<n>@host<n>.test in the checks below.
        for (int n = 1; n <= kMessages; ++n)
            storeMessage(n);
    }

    // Message n, borderline good, comes from "sender<n>@host<n>.test".
    static void storeMessage(int n) {
        const std::string source = "From: sender" + std::to_string(n) + "@host" +
                                   std::to_string(n) + ".test\r\nSubject: number " +
                                   std::to_string(n) + "\r\n\r\nHello there.\r\n";
        const EmailRecordCorePtr record = EmailTable::registered()->newCollectedRecord(
            source, "uid-" + std::to_string(n), static_cast<double>(source.size()), 1);
        record->setAccountID(-1);
        // Filtered already, and unsure: the launch leaves it alone, and any verdict changes it.
        record->setStatus(kUntouched);
        record->setFolder(MailFolders::Collected);
        record->save();
        // Fails when the table did not give the n-th stored record id n, which every id-based
        // check in these tests relies on.
        ASSERT_EQ(record->id(), n);
    }
    static int status(std::int64_t id) { return EmailTable::registered()->record(id)->Status(); }
    // Every sender row as "address=kind".
    static std::vector<std::string> senders() {
        std::vector<std::string> out;
        // ORDER BY senderID lists rows in the order they were added, so a test can compare a
        // command's additions in the order the agent made them.
        for (OVRecordSet rows = CoreModels::database()->select(
                 {"SELECT address, kind FROM senders ORDER BY senderID", {}});
             !rows.eof(); rows.moveNext())
            out.push_back(rows.field("address").toString() + "=" + rows.field("kind").toString());
        return out;
    }
    // Blocks up to 30 seconds for the filtering queue to drain; callers assert on the result so
    // that no status is read while messages are still being filtered.
    [[nodiscard]] bool waitForQueue() {
        return FilteringObjects::queue().wait(std::chrono::seconds(30));
    }

    static constexpr int kMessages = 30;
    // Status each stored message starts with; a status still equal to this after a command means
    // the command left that message alone.
    static constexpr int kUntouched = MessageTypes::BorderlineGood;
};

// launchAndConnect already waits for one AgentPathAndVersion; the size check shows it arrives only
// once, and the path is compared in canonical form to the test binary, the process the agent runs
// in here.
TEST_F(AgentEndpointTest, TheDesktopHearsTheAgentsPathAndVersionOnArrival) {
    ASSERT_TRUE(launchAndConnect());
    const auto announcements = named("AgentPathAndVersion");
    ASSERT_EQ(announcements.size(), 1u);
    EXPECT_EQ(announcements[0]->getNamedParameter("version"), KESTRIX_VERSION);
    EXPECT_EQ(announcements[0]->getNamedParameter("path").toString(),
              QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath().toStdString());
}

// Words are split on single spaces, and any word that is not a plain decimal number above zero is
// dropped while the others keep their order.
TEST_F(AgentEndpointTest, MessageIdsAreWholeNumbersAboveZeroBetweenSingleSpaces) {
    using Ids = std::vector<std::int64_t>;
    EXPECT_EQ(ClientCommands::messageIDs("12 7 30"), (Ids{12, 7, 30}));
    // The double space yields an empty word and "x" is no number; both are skipped without ending
    // the list.
    EXPECT_EQ(ClientCommands::messageIDs("12  x 7"), (Ids{12, 7}));
    EXPECT_EQ(ClientCommands::messageIDs(""), Ids{});
    // 0 is not above zero, -3 and +4 carry a sign, 5.0 is not whole and 9223372036854775808 is one
    // more than the largest signed 64-bit value, so only 08 survives, read as 8 despite its
    // leading zero.
    EXPECT_EQ(ClientCommands::messageIDs("0 -3 +4 5.0 9223372036854775808 08"), (Ids{8}));
}

// Each case sends one message command with one id, then checks the reply codes, the message's new
// status, that the next message is untouched, and which sender rows the command added.
TEST_F(AgentEndpointTest, EachMessageCommandFiltersItsMessagesThenSendsItsRefreshCodes) {
    struct Case {
        int code;
        int spam; // 1 spam, 0 good, -1 either (filtered without a verdict)
        // Expected new sender rows as "address=kind", and the codes of the desktop's SendTextToApp
        // replies in arrival order.
        std::vector<std::string> senders;
        std::vector<int> codes;
    };
    const std::string friendKind = std::to_string(SenderKind::Friend);
    const std::string spammer = std::to_string(SenderKind::Spammer);
    std::int64_t next = 1;
    for (const Case& test : {
             // The cases take ids 1, 4, 7, 10, 13, 16 and 19 in turn, so 910 adds the full address
             // of message 10 as a spammer, 911 and 912 add only the domains host13.test and
             // host16.test, and 913 adds the address of message 19 as a friend.
             Case{901, 0, {}, {801}},
             Case{902, 1, {}, {801}},
             Case{908, -1, {}, {801}},
             Case{910, 1, {"sender10@host10.test=" + spammer}, {805, 801}},
             Case{911, 0, {"host13.test=" + friendKind}, {805, 801}},
             Case{912, 1, {"host16.test=" + spammer}, {805, 801}},
             Case{913, 0, {"sender19@host19.test=" + friendKind}, {805, 801}},
         }) {
        SCOPED_TRACE(test.code);
        // Only the first case launches; the fixture's myDesktop stays null until launchAndConnect,
        // and later cases reuse the running link.
        if (!myDesktop) {
            ASSERT_TRUE(launchAndConnect());
        }
        // Clearing the received events makes codes() count only this case's replies, which the
        // wait below compares with the expected count.
        myDesktop->received.clear();
        const std::int64_t first = next;
        // A stride of 3 leaves first + 1 unused by every case, so the check that it keeps its
        // status cannot be spoiled by another case.
        next += 3;
        // Sender rows pile up across cases, so only the rows past this count belong to the current
        // command.
        const auto sendersBefore = senders().size();
        // One message, so that the sender row is the first message's.
        sendText(test.code, std::to_string(first));
        // Waiting for the exact number of replies is also the sign that the command finished
        // before statuses and sender rows are read.
        ASSERT_TRUE(
            LinkTest::spinUntil([&] { return codes().size() == test.codes.size(); }, 30000));
        EXPECT_EQ(codes(), test.codes);
        const int got = status(first);
        // For 908 (spam -1) any resulting status passes; every other case needs a spam or good
        // verdict that differs from the starting status.
        if (test.spam >= 0) {
            EXPECT_EQ(MessageTypes::TypeIsSpam(got), test.spam == 1) << got;
            EXPECT_NE(got, kUntouched);
        }
        EXPECT_EQ(status(first + 1), kUntouched);
        const auto rows = senders();
        // Slices off the rows that existed before this case, so each case compares only its own
        // additions.
        EXPECT_EQ(
            std::vector<std::string>(rows.begin() + static_cast<long>(sendersBefore), rows.end()),
            test.senders);
    }
}

// The three ids are out of numeric order; the sender rows, read by senderID, show that 12, then 7,
// then 30 were handled, and one 805 then one 801 follow for the whole list rather than for each
// id.
TEST_F(AgentEndpointTest, ThreeIdsAreHandledInOrderBeforeTheSendersAndListRefresh) {
    ASSERT_TRUE(launchAndConnect());
    KestrixTest::LogCapture log;
    sendText(910, "12 7 30");
    ASSERT_TRUE(LinkTest::spinUntil([&] { return codes().size() == 2; }, 30000));
    EXPECT_EQ(codes(), (std::vector<int>{805, 801}));
    for (const std::int64_t id : {12, 7, 30})
        EXPECT_TRUE(MessageTypes::TypeIsSpam(status(id))) << id;
    EXPECT_EQ(senders(), (std::vector<std::string>{
                             "sender12@host12.test=" + std::to_string(SenderKind::Spammer),
                             "sender7@host7.test=" + std::to_string(SenderKind::Spammer),
                             "sender30@host30.test=" + std::to_string(SenderKind::Spammer)}));
    // Message 11 lies between the named ids but was not in the list, so it must keep its starting
    // status.
    EXPECT_EQ(status(11), kUntouched);
}

// "12  x 7" parses to 12 and 7; the unusable words must cost no warning or error, and a single 801
// still follows.
TEST_F(AgentEndpointTest, WordsThatAreNoIdsAreLeftOutAndNothingIsRetried) {
    ASSERT_TRUE(launchAndConnect());
    KestrixTest::LogCapture log;
    sendText(902, "12  x 7");
    ASSERT_TRUE(waitFor("SendTextToApp"));
    // The reply can come before filtering ends, so the queue is drained before the statuses are
    // read.
    ASSERT_TRUE(waitForQueue());
    EXPECT_EQ(codes(), std::vector<int>{801});
    EXPECT_TRUE(MessageTypes::TypeIsSpam(status(12)));
    EXPECT_TRUE(MessageTypes::TypeIsSpam(status(7)));
    // Every captured line must stay below warning level, so a skipped word that gets logged as a
    // warning or worse fails the test.
    for (const auto& line : log.lines())
        EXPECT_LT(line.level, OVException::Warning) << line.message;
}

// Five commands that should send nothing are followed by 908, which replies; the test relies on
// the link keeping the order of events, so its 801 arriving alone shows that the earlier five sent
// nothing.
TEST_F(AgentEndpointTest, CommandsWithoutQueuedWorkSendNothing) {
    const KestrixTest::DebugMode debug;
    ASSERT_TRUE(launchAndConnect());
    KestrixTest::LogCapture log;
    // A report (915) of messages that are no spam reports nothing and refreshes nothing.
    for (const int code : {909, 903, 915, 999, 123})
        sendText(code, "1 2");
    sendText(908, "3");
    ASSERT_TRUE(waitFor("SendTextToApp"));
    EXPECT_EQ(codes(), std::vector<int>{801});
    // Message 1 was named by all five silent commands and must not have been filtered by any of
    // them.
    EXPECT_EQ(status(1), kUntouched);
    EXPECT_EQ(log.count("Stopping the queue doesn't work yet."), 1);
}

TEST_F(AgentEndpointTest, WithoutTheRemoteFilterADomainTestAnswers804WithTheDomain) {
    ASSERT_TRUE(launchAndConnect());
    sendText(702, "example.test");
    ASSERT_TRUE(waitFor("SendTextToApp"));
    const auto answer = named("SendTextToApp").front();
    // With no remote filter settings stored, code 702 is answered with code 804 and the same
    // domain sent back as its text.
    EXPECT_EQ(answer->getNamedParameter("code"), 804);
    EXPECT_EQ(answer->getNamedParameter("text"), "example.test");
}

// The "event" parameter picks the action: startFetching starts one fetch, recorded as true in
// starts, while stopFetching and an event with no parameter each count as a stop, hence two stops
// and one start.
TEST_F(AgentEndpointTest, NetworkEventsStartAUserFetchOrStopEveryFetch) {
    ASSERT_TRUE(launchAndConnect());
    const auto network = [this](const char* value) {
        OVRemoteEvent event("NetworkEvent");
        if (value)
            event.addNamedParameter("event", value);
        send(event);
    };
    network("startFetching");
    network("stopFetching");
    network(nullptr);
    // Waiting for the second stop also covers the earlier start, as the events are handled in the
    // order they were sent.
    ASSERT_TRUE(LinkTest::spinUntil([&] { return myWatcher->stops == 2; }));
    EXPECT_EQ(myWatcher->starts, std::vector<bool>{true});
}

TEST_F(AgentEndpointTest, AnAccountTestRunsOnlyForAnIdleAccountAndOtherwiseFails) {
    // Account 3 is known and idle, 5 is known but fetching, and every other id is unknown to
    // FakeAccounts.
    myAccounts->known = {3, 5};
    myAccounts->fetching = {5};
    ASSERT_TRUE(launchAndConnect());
    struct Case {
        std::string text;
        bool answered;
        OVVariant recordID; // null: absent
    };
    // A started test sends no TestResultReceived here; 99 (unknown) and 5 (busy) fail with their
    // id, while "abc", the empty text and "3 5", which is not exactly one id, fail without a
    // recordID and never reach the accounts.
    for (const Case& test : {Case{"3", false, {}}, Case{"99", true, 99}, Case{"abc", true, {}},
                             Case{"5", true, 5}, Case{"", true, {}}, Case{"3 5", true, {}}}) {
        SCOPED_TRACE(test.text);
        myDesktop->received.clear();
        sendText(504, test.text);
        // The 702 reply is a marker: once it arrives, any reply to the 504 sent before it has
        // arrived too, so zero results mean none was sent.
        sendText(702, "done.test"); // a reply that comes after the test's, if any
        ASSERT_TRUE(waitFor("SendTextToApp"));
        const auto results = named("TestResultReceived");
        ASSERT_EQ(results.size(), test.answered ? 1u : 0u);
        if (!test.answered)
            continue;
        EXPECT_EQ(results[0]->getNamedParameter("success"), false);
        EXPECT_FALSE(results[0]->getNamedParameter("errorMessage").toString().empty());
        EXPECT_EQ(results[0]->getNamedParameter("recordID"), test.recordID);
    }
    // Only texts that are exactly one id reach FakeAccounts::test, in the order sent.
    EXPECT_EQ(myAccounts->tested, (std::vector<std::int64_t>{3, 99, 5}));
}

// Accounts 4 and 9 are already fetching when the desktop connects, so on arrival it hears of each
// in list order, and live events follow afterwards.
TEST_F(AgentEndpointTest, ADesktopArrivingMidFetchHearsOfEachFetchAndThenOfEveryEvent) {
    myAccounts->fetching = {4, 9};
    ASSERT_TRUE(launchAndConnect());
    ASSERT_TRUE(waitFor("fetchStarted", 2));
    const auto started = named("fetchStarted");
    EXPECT_EQ(started[0]->getNamedParameter("recordID"), 4);
    EXPECT_EQ(started[1]->getNamedParameter("recordID"), 9);
    // broadcaster carries FakeAccounts' name "Accounts", by which the desktop can tell which model
    // the record belongs to.
    EXPECT_EQ(started[1]->getNamedParameter("broadcaster"), "Accounts");

    auto stopped = std::make_shared<OVEvent>("fetchStopped");
    stopped->addNamedParameter("recordID", 4);
    stopped->addNamedParameter("haserror", true);
    // Broadcast as if from the account watcher after the connection; the agent must forward it
    // with its parameters unchanged and the broadcaster's name added.
    OVEventGlobals::broadcastEvent(myAccounts.get(), stopped);
    ASSERT_TRUE(waitFor("fetchStopped"));
    const auto forwarded = named("fetchStopped").front();
    EXPECT_EQ(forwarded->getNamedParameter("recordID"), 4);
    EXPECT_EQ(forwarded->getNamedParameter("haserror"), true);
    EXPECT_EQ(forwarded->getNamedParameter("broadcaster"), "Accounts");
}

TEST_F(AgentEndpointTest, AStatusRequestAnswersEachAccountThenCompletes) {
    const OVDate when(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)));
    // The fetching account has no last fetch and no error, while the failed one has a fixed time,
    // an error number and a message, so each field's path into its AccountStatus can be checked.
    AgentAccounts::Status fetching;
    fetching.recordID = 2;
    fetching.fetching = true;
    AgentAccounts::Status failed;
    failed.recordID = 7;
    failed.lastFetch = when;
    failed.hasError = true;
    failed.errorNumber = 102;
    failed.errorMessage = "The server closed the connection.";
    myAccounts->states = {fetching, failed};
    ASSERT_TRUE(launchAndConnect());
    send(OVRemoteEvent("StatusRequest"));
    ASSERT_TRUE(waitFor("StatusComplete"));
    const auto statuses = named("AccountStatus");
    ASSERT_EQ(statuses.size(), 2u);
    // StatusComplete must be the last event received, after every AccountStatus.
    EXPECT_EQ(myDesktop->received.back()->name(), "StatusComplete");
    EXPECT_EQ(statuses[0]->getNamedParameter("recordID"), 2);
    EXPECT_EQ(statuses[0]->getNamedParameter("fetching"), true);
    // A last fetch that was never set is sent as an empty string rather than left out.
    EXPECT_EQ(statuses[0]->getNamedParameter("lastFetch"), "");
    EXPECT_EQ(statuses[0]->getNamedParameter("haserror"), false);
    // A set time is sent as its SQL date-time text.
    EXPECT_EQ(statuses[1]->getNamedParameter("lastFetch"), when.sqlDateTime());
    EXPECT_EQ(statuses[1]->getNamedParameter("haserror"), true);
    EXPECT_EQ(statuses[1]->getNamedParameter("errornumber"), 102);
    EXPECT_EQ(statuses[1]->getNamedParameter("errormessage"), "The server closed the connection.");
}

TEST_F(AgentEndpointTest, ARecordOfAModelTheAgentDoesNotHaveIsLoggedOnce) {
    ASSERT_TRUE(launchAndConnect());
    KestrixTest::LogCapture log;
    // A RecordChanged naming a model the agent lacks must yield exactly one warning-level line,
    // naming that model.
    OVRemoteEvent event("RecordChanged");
    event.addNamedParameter("recordID", 1);
    event.addNamedParameter("broadcaster", "NoSuchModel");
    send(event);
    // The status round trip is a barrier: StatusComplete arrives after the RecordChanged was
    // handled, so its log line is in by then.
    send(OVRemoteEvent("StatusRequest"));
    ASSERT_TRUE(waitFor("StatusComplete"));
    int warnings = 0;
    for (const auto& line : log.lines())
        warnings += line.level >= OVException::Warning;
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(log.count("I don't know any model called NoSuchModel"), 1);
}

// The desktop wrote a setting to the file and tells the agent which row.
class SettingChangeTest : public AgentEndpointTest {
protected:
    // Looks up the setting's rowid by key; this is the id the agent is given in RecordChanged.
    static std::int64_t rowOf(const char* key) {
        return CoreModels::database()
            ->select({"SELECT rowid AS id FROM Settings WHERE SettingKey = ?", {key}})
            .field("id")
            .toInt64();
    }
    // Mimics the desktop by writing the value straight into the Settings table, behind the agent's
    // model, then naming the row; the StatusRequest round trip waits until the agent handled it,
    // and clearing received events lets later waits see only new events.
    void changeFromDesktop(const char* key, const std::string& value) {
        CoreModels::database()->execute(
            {"UPDATE Settings SET SettingValue = ? WHERE SettingKey = ?", {value, key}});
        OVRemoteEvent event("RecordChanged");
        event.addNamedParameter("recordID", rowOf(key));
        event.addNamedParameter("broadcaster", "Settings");
        send(event);
        send(OVRemoteEvent("StatusRequest"));
        ASSERT_TRUE(waitFor("StatusComplete"));
        myDesktop->received.clear();
    }
};

// Listens to the settings model for its lifetime and records each ModelKeyChanged as "key=value";
// the destructor stops listening so no event reaches a destroyed listener.
class SettingsListener : public OVListenerInterface {
public:
    SettingsListener() { OVEventGlobals::ListenTo(this, CoreModels::SettingsModel().get()); }
    ~SettingsListener() override { OVEventGlobals::stopListening(this); }
    void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* /*broadcaster*/) override {
        if (event->name() == "ModelKeyChanged")
            changes.push_back(event->getNamedParameter("key").toString() + "=" +
                              event->getNamedParameter("value").toString());
    }
    std::vector<std::string> changes;
};

// A stored period of 10 gives a schedule period of 600 and 2 gives 120, that is the value times
// 60; the listener, made after the first read, must see the new period, nothing for the repeated
// "2", and one event for AutoEmptyTrash.
TEST_F(SettingChangeTest, AChangedFilterPeriodReconfiguresTheRunningScheduleAndIsAnnounced) {
    ASSERT_TRUE(launchAndConnect());
    // Read once, so that the agent holds the old value.
    EXPECT_EQ(myModule->schedules().filterer().Period(), 600);
    EXPECT_EQ(
        CoreModels::SettingsModel()->value(std::string(SettingsKeys::AutoFilterPeriod)).toString(),
        "10");
    const SettingsListener listener;
    changeFromDesktop(SettingsKeys::AutoFilterPeriod, "2");
    EXPECT_EQ(myModule->schedules().filterer().Period(), 120);
    EXPECT_EQ(
        CoreModels::SettingsModel()->value(std::string(SettingsKeys::AutoFilterPeriod)).toString(),
        "2");
    // The same value again is no change.
    changeFromDesktop(SettingsKeys::AutoFilterPeriod, "2");
    changeFromDesktop(SettingsKeys::AutoEmptyTrash, "0");
    EXPECT_EQ(listener.changes,
              (std::vector<std::string>{"AutoFilterPeriod=2", "AutoEmptyTrash=0"}));
}

TEST_F(SettingChangeTest, AChangedRemoteFilterSettingReplacesTheFilterAndNothingElseDoes) {
    // Zone and port are stored before launch so that the launch creates a remote lookup to compare
    // against, while server and listed values start empty.
    for (const auto& [key, value] :
         {std::pair{SettingsKeys::RemoteFilterZone, "dbl.test"},
          std::pair{SettingsKeys::RemoteFilterPort, "5353"},
          std::pair{SettingsKeys::RemoteFilterServer, ""},
          std::pair{SettingsKeys::RemoteFilterListed, ""},
          std::pair{SettingsKeys::RemoteFilterTestDomain, "example.test"},
          std::pair{SettingsKeys::AutoEmptyTrash, "1"}})
        setSetting(key, value);
    ASSERT_TRUE(launchAndConnect());
    // Reads the current lookup on each call, so a replaced filter shows as a different pointer.
    const auto lookup = [] { return FilteringObjects::remoteLookup(); };
    ASSERT_NE(lookup(), nullptr);

    // Each change reaches the filter once the filtering queue ran.
    const struct {
        const char* key;
        const char* value;
        bool replaced;
    } changes[] = {
        {SettingsKeys::RemoteFilterPort, "5354", true},
        {SettingsKeys::RemoteFilterServer, "127.0.0.1", true},
        {SettingsKeys::RemoteFilterListed, "127.0.0.2", true},
        {SettingsKeys::RemoteFilterTestDomain, "other.test", false},
        {SettingsKeys::AutoEmptyTrash, "0", false},
        {SettingsKeys::RemoteFilterPort, "5354", false}, // the same value again
    };
    // Each change compares the lookup's pointer before and after: the port, server and listed
    // values replace it, while the test domain, an unrelated setting and the repeated port keep
    // the same object.
    for (const auto& change : changes) {
        SCOPED_TRACE(std::string(change.key) + "=" + change.value);
        const auto before = lookup();
        changeFromDesktop(change.key, change.value);
        // The change reaches the filter only once the filtering queue ran, so the pointer is read
        // after the queue drained.
        ASSERT_TRUE(waitForQueue());
        ASSERT_NE(lookup(), nullptr);
        EXPECT_EQ(lookup() != before, change.replaced);
    }
    // The last replacement carries all three changes: port 5354, the server address and the one
    // listed value.
    const RemoteFilterOptions options = lookup()->options();
    EXPECT_EQ(options.port, 5354);
    EXPECT_EQ(options.server, "127.0.0.1");
    EXPECT_EQ(options.listed, std::vector<std::string>{"127.0.0.2"});

    // Without a zone the filter is gone, and the desktop's test says so.
    changeFromDesktop(SettingsKeys::RemoteFilterZone, "");
    ASSERT_TRUE(waitForQueue());
    // Clearing the zone removes the lookup, and the 702 is then answered with 804, as by an agent
    // with no remote filter.
    EXPECT_EQ(lookup(), nullptr);
    sendText(702, "example.test");
    ASSERT_TRUE(waitFor("SendTextToApp"));
    EXPECT_EQ(named("SendTextToApp").front()->getNamedParameter("code"), 804);
}

} // namespace
