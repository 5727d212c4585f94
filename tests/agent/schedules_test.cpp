// The agent's schedules on a clock the test moves: when the filter schedule fetches, what the
// trash schedules delete and move, and on which thread that work runs.
#include "agent/agentmodule.h"
#include "agent/queueitems.h"
#include "model/emailtable.h"
#include "model/messagetypes.h"
#include "model/settings.h"
#include "tests/agent/agentdata.h"
#include "tests/support/debugmode.h"
#include "tests/support/logcapture.h"

#include <QDateTime>
#include <QThread>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>

namespace {

using KestrixTest::FakeWatcher;
namespace Keys = SettingsKeys;

// Fixture for the agent's schedules. It builds an AgentModule around a FakeWatcher, with no local
// mail and no accounts, and gives it the test's clock. Fetches are counted on the watcher, so no
// server is needed.
class AgentSchedulesTest : public KestrixTest::AgentDataTest {
protected:
    void SetUp() override {
        AgentDataTest::SetUp();
        // The watcher is shared, so the test reads `starts` and sets `fetching` on the same object
        // the module uses.
        myWatcher = std::make_shared<FakeWatcher>();
        myModule = std::make_unique<AgentModule>(
            AgentModule::Services{
                .watcher = myWatcher, .localMail = nullptr, .accounts = nullptr, .outgoing = {}},
            [this] { return myNetworkUp; }, myClock);
    }
    void TearDown() override {
        // The module is destroyed before the base fixture tears down, while the data it was built
        // on still exists.
        myModule.reset();
        AgentDataTest::TearDown();
    }

    // Moves the clock on by `seconds` in steps of the schedule's accuracy, ticking at each, as
    // its timer would while the computer is awake.
    void run(OVSchedule& schedule, int seconds) {
        // Each tick is one step of the schedule's accuracy. For the filter (15 s), run(300) makes
        // 20 ticks. A span that is not a multiple of the step is rounded up: run(20) moves the
        // clock 30 s.
        for (int passed = 0; passed < seconds; passed += schedule.accuracy()) {
            myClock.advance(schedule.accuracy());
            schedule.tick();
        }
    }
    KXFilterSchedule& filterer() { return myModule->schedules().filterer(); }
    // One entry per fetch started; each bool is the flag the watcher was started with.
    [[nodiscard]] std::size_t fetches() const { return myWatcher->starts.size(); }

    bool myNetworkUp = true;
    std::shared_ptr<FakeWatcher> myWatcher;
    std::unique_ptr<AgentModule> myModule;
};

// Default timings: the filter checks every 15 s with a ten-minute period and a 20 s delay after
// waking. The trash schedules check every 5 minutes, with periods of one and two hours.
TEST_F(AgentSchedulesTest, TheSchedulesHaveTheirNamesAndTimings) {
    struct Expected {
        OVSchedulePeriod& schedule;
        const char* name;
        int accuracy;
        int period;
        int wakeDelay;
    };
    // AutoFilter must be on for the filter schedule to report enabled like the two trash
    // schedules.
    setSetting(Keys::AutoFilter, true);
    AgentSchedules& schedules = myModule->schedules();
    for (const Expected& expected :
         {Expected{schedules.filterer(), "Filtering Schedule", 15, 600, 20},
          Expected{schedules.trasher(), "Trash Emptying Schedule", 300, 3600, 0},
          Expected{schedules.delayedTrasher(), "Delayed Trash Schedule", 300, 7200, 0}}) {
        SCOPED_TRACE(expected.name);
        EXPECT_EQ(expected.schedule.name(), expected.name);
        EXPECT_EQ(expected.schedule.accuracy(), expected.accuracy);
        EXPECT_EQ(expected.schedule.Period(), expected.period);
        EXPECT_EQ(expected.schedule.wakeTriggerDelay(), expected.wakeDelay);
        EXPECT_TRUE(expected.schedule.enabled());
    }
}

TEST_F(AgentSchedulesTest, WithAutoFilterOffTheFilterScheduleNeverFires) {
    // Even a one-minute period stays idle: three hours are 720 ticks with no fetch.
    setSetting(Keys::AutoFilter, false);
    setSetting(Keys::AutoFilterPeriod, 1);
    EXPECT_FALSE(filterer().enabled());
    run(filterer(), 3 * 3600);
    EXPECT_EQ(fetches(), 0u);
}

TEST_F(AgentSchedulesTest, AShortPeriodFetchesAgainAndAgain) {
    const KestrixTest::DebugMode debug;
    KestrixTest::LogCapture log;
    setSetting(Keys::AutoFilter, true);
    // The setting is in minutes: 1 becomes a 60 s period. configure() has to be called for the new
    // settings to reach the schedule.
    setSetting(Keys::AutoFilterPeriod, 1); // one minute
    filterer().configure();
    // In 300 s of 15 s ticks, the schedule fires at 60, 120, 180, 240 and 300 s: five fetches,
    // each logged once.
    run(filterer(), 300);
    EXPECT_EQ(myWatcher->starts, std::vector<bool>(5, false)); // never user-initiated
    EXPECT_EQ(log.count("Starting to fetch."), 5);
    EXPECT_EQ(log.count("Triggering Filtering Schedule"), 5);
}

TEST_F(AgentSchedulesTest, ConfigureAppliesAChangedPeriodToTheRunningSchedule) {
    setSetting(Keys::AutoFilter, true);
    filterer().configure();
    // The default period is 600 s, so 300 s pass with no fetch.
    run(filterer(), 300);
    EXPECT_EQ(fetches(), 0u); // ten minutes have not passed
    setSetting(Keys::AutoFilterPeriod, 2);
    filterer().configure();
    // Two minutes become 120 s.
    EXPECT_EQ(filterer().Period(), 120);
    // A single 15 s tick is enough to fire. By then 315 s have passed, more than the new 120 s
    // period, so time spent under the old period counts toward the new one.
    run(filterer(), 15);
    EXPECT_EQ(fetches(), 1u);
    run(filterer(), 120);
    EXPECT_EQ(fetches(), 2u);

    setSetting(Keys::AutoFilter, false);
    // Turning AutoFilter off and calling configure() stops the running schedule: ten more minutes
    // bring no fetch.
    filterer().configure();
    run(filterer(), 600);
    EXPECT_EQ(fetches(), 2u);
}

// Each bad value falls back to the 600 s default and logs exactly one warning per configure().
TEST_F(AgentSchedulesTest, APeriodThatIsNoPeriodIsWarnedAboutAndTheDefaultServes) {
    KXFilterSchedule& schedule = filterer();
    KestrixTest::LogCapture log;
    for (const OVVariant& count :
         {OVVariant(0), OVVariant(-5), OVVariant("often"), OVVariant("9999999999999")}) {
        SCOPED_TRACE(count.toString());
        // The log is cleared per case so the count covers only this configure().
        log.clear();
        setSetting(Keys::AutoFilterPeriod, count);
        schedule.configure();
        EXPECT_EQ(schedule.Period(), 600);
        EXPECT_EQ(log.count("is not a period"), 1);
    }
}

// The fired schedule fetches unless there is no network and the user wants no connection
// forced, or a fetch is going already.
TEST_F(AgentSchedulesTest, TheActionFetchesOnlyWhenItMay) {
    const KestrixTest::DebugMode debug;
    struct Case {
        bool networkUp;
        bool dontAutoConnect;
        bool fetching;
        bool fetches;
    };
    // The cases, in order: network up, so the don't-connect setting does not matter. Network down
    // but connecting is allowed. Network down and connecting is not allowed, which is the only
    // case that logs kNoConnection. A fetch already running.
    for (const Case& test : {Case{true, true, false, true}, Case{false, false, false, true},
                             Case{false, true, false, false}, Case{true, false, true, false}}) {
        SCOPED_TRACE(::testing::Message()
                     << "network " << test.networkUp << ", don't connect " << test.dontAutoConnect
                     << ", fetching " << test.fetching);
        KestrixTest::LogCapture log;
        // Cleared per case so fetches() counts only this trigger.
        myWatcher->starts.clear();
        myNetworkUp = test.networkUp;
        myWatcher->fetching = test.fetching;
        setSetting(Keys::DontAutoConnect, test.dontAutoConnect);
        // TriggerAction runs the schedule's action directly, without the clock or the period.
        filterer().TriggerAction();
        EXPECT_EQ(fetches(), test.fetches ? 1u : 0u);
        EXPECT_EQ(log.count(KXFilterSchedule::kNoConnection),
                  !test.networkUp && test.dontAutoConnect ? 1 : 0);
    }
}

TEST_F(AgentSchedulesTest, TheWatchersSwitchStopsEverySchedulesAndConfiguresTheFilterAgain) {
    AgentSchedules& schedules = myModule->schedules();
    setSetting(Keys::AutoFilter, true);
    // All three schedules exist before the switch is turned off.
    schedules.createAllSchedules();
    schedules.setSchedulesOn(false);
    EXPECT_FALSE(schedules.filterer().enabled());
    EXPECT_FALSE(schedules.trasher().enabled());
    EXPECT_FALSE(schedules.delayedTrasher().enabled());
    // 1200 s of ticks with the schedules off: no fetch, although the ten-minute period passes
    // twice.
    run(schedules.filterer(), 1200);
    EXPECT_EQ(fetches(), 0u);

    // Changed while the schedules were off: taken up when they come on again.
    setSetting(Keys::AutoFilterPeriod, 30);
    schedules.setSchedulesOn(true);
    EXPECT_TRUE(schedules.filterer().enabled());
    // 30 minutes gives 1800 s. Turning the schedules on reconfigures the filter from the current
    // settings.
    EXPECT_EQ(schedules.filterer().Period(), 1800);
    EXPECT_TRUE(schedules.trasher().enabled());
    EXPECT_TRUE(schedules.delayedTrasher().enabled());

    setSetting(Keys::AutoFilter, false);
    // Turning on again with AutoFilter off: the trash schedules run regardless, but the filter
    // follows the setting.
    schedules.setSchedulesOn(true);
    EXPECT_FALSE(schedules.filterer().enabled());
    EXPECT_TRUE(schedules.trasher().enabled());
}

// Records the thread that announced the model's event.
class EventThread : public OVListenerInterface {
public:
    explicit EventThread(std::string name) : myName(std::move(name)) {
        OVEventGlobals::ListenTo(this, OVModelGlobals::model("email").get());
    }
    ~EventThread() override { OVEventGlobals::stopListening(this); }
    void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface*) override {
        if (event->name() != myName)
            return;
        std::lock_guard guard(myLock);
        // The handler may run on another thread, so the thread is stored under the lock that
        // thread() also takes.
        myThread = QThread::currentThread();
    }
    // Empty until a matching event has arrived; returns a copy taken under the lock.
    [[nodiscard]] std::optional<QThread*> thread() const {
        std::lock_guard guard(myLock);
        return myThread;
    }

private:
    const std::string myName;
    mutable std::mutex myLock;
    std::optional<QThread*> myThread;
};

class TrashSchedulesTest : public AgentSchedulesTest {
protected:
    // A saved message; its trash date `days` from now.
    static std::int64_t message(int folder, int status, int days) {
        const auto record = EmailTable::registered()->newCollectedRecord(
            "Subject: t\r\n\r\nbody\r\n", "uid-" + std::to_string(folder) + std::to_string(days),
            20, 1);
        record->setAccountID(1);
        record->setFolder(folder);
        record->setStatus(status);
        record->setTrashdate(OVDate(QDateTime::currentDateTime().addDays(days)));
        record->save();
        return record->id();
    }
    static std::vector<std::int64_t> idsIn(int folder) {
        std::vector<std::int64_t> ids;
        // Ordered by emailid, so a result compares equal to a vector in the order the messages
        // were created.
        for (OVRecordSet rows = CoreModels::emailDatabase()->select(
                 {"SELECT emailid FROM email WHERE folder = ? ORDER BY emailid", {folder}});
             !rows.eof(); rows.moveNext())
            ids.push_back(rows.field("emailid").toInt64());
        return ids;
    }
    // Lets the filtering queue finish what the schedules gave it.
    static void settle() { ASSERT_TRUE(FilteringObjects::queue().wait(std::chrono::seconds(30))); }
};

TEST_F(TrashSchedulesTest, TheHourlyRunDeletesTrashOlderThanTwoWeeksOnTheFilteringThread) {
    // Fifteen days past is older than two weeks and is deleted. Thirteen days past is kept, and so
    // is the mailbox message, even though its date is old.
    const std::int64_t old = message(MailFolders::Trash, MessageTypes::DefiniteSpam, -15);
    const std::int64_t recent = message(MailFolders::Trash, MessageTypes::DefiniteSpam, -13);
    const std::int64_t live = message(MailFolders::Mailbox, MessageTypes::DefiniteGood, -15);
    const EventThread decomposed("TrashDecomposed");
    KXTrashEmptySchedule& trasher = myModule->schedules().trasher();

    // The hourly period at 300 s steps: 3300 s is 11 ticks with no run, and the next 300 s reaches
    // 3600 and fires.
    run(trasher, 3300);
    settle();
    EXPECT_EQ(idsIn(MailFolders::Trash), (std::vector<std::int64_t>{old, recent}));
    run(trasher, 300);
    settle();
    EXPECT_EQ(idsIn(MailFolders::Trash), std::vector<std::int64_t>{recent});
    EXPECT_EQ(idsIn(MailFolders::Mailbox), std::vector<std::int64_t>{live});
    ASSERT_TRUE(decomposed.thread());
    // The deletion is announced on a thread other than the test's, which means the filtering queue
    // did the work.
    EXPECT_NE(*decomposed.thread(), QThread::currentThread());
}

TEST_F(TrashSchedulesTest, TheTrashStaysWhenEmptyingIsOffOrItsPeriodIsNoPeriod) {
    message(MailFolders::Trash, MessageTypes::DefiniteSpam, -400);
    KXTrashEmptySchedule& trasher = myModule->schedules().trasher();
    KestrixTest::LogCapture log;
    setSetting(Keys::AutoEmptyTrash, false);
    // With emptying off, a full hour passes and nothing is logged.
    run(trasher, 3600);
    // A negative period would put the cut-off in the future and take the whole trash.
    setSetting(Keys::AutoEmptyTrash, true);
    setSetting(Keys::AutoEmptyTrashPeriod, -2);
    run(trasher, 3600);
    settle();
    EXPECT_EQ(idsIn(MailFolders::Trash).size(), 1u);
    // Only the run with the bad period warns, and the 400-day-old message survives both runs.
    EXPECT_EQ(log.count("The trash is not emptied"), 1);
}

TEST_F(TrashSchedulesTest, EveryTwoHoursMailPastItsTrashDateMovesToTheTrashOnTheFilteringThread) {
    KestrixTest::LogCapture log;
    const std::int64_t due = message(MailFolders::Mailbox, MessageTypes::ProbableSpam, -1);
    const std::int64_t later = message(MailFolders::Mailbox, MessageTypes::ProbableSpam, 1);
    const EventThread trashed("OldMailTrashed");
    DelayedTrasherSchedule& delayed = myModule->schedules().delayedTrasher();

    // The two-hour period: 6900 s is 23 ticks with no run; the next 300 s reaches 7200 and fires.
    run(delayed, 6900);
    settle();
    EXPECT_TRUE(idsIn(MailFolders::Trash).empty());
    run(delayed, 300);
    settle();
    // Only the mail whose trash date was yesterday moves to the trash. Mail due tomorrow stays in
    // the mailbox.
    EXPECT_EQ(idsIn(MailFolders::Trash), std::vector<std::int64_t>{due});
    EXPECT_EQ(idsIn(MailFolders::Mailbox), std::vector<std::int64_t>{later});
    EXPECT_EQ(log.count("Trashing 3-day old spam"), 1);
    ASSERT_TRUE(trashed.thread());
    EXPECT_NE(*trashed.thread(), QThread::currentThread());
}

TEST_F(AgentSchedulesTest, ASettingSaverWritesTheSettingsHeldBack) {
    const SettingsDBModelPtr settings = CoreModels::SettingsModel();
    // In save mode 2, settings are held back from the database, so the stored value stays at the
    // earlier 10.
    settings->setSavemode(2);
    setSetting(Keys::AutoFilterPeriod, 45);
    const auto stored = [] {
        OVRecordSet rows = CoreModels::database()->select(
            {"SELECT SettingValue FROM Settings WHERE SettingKey = ?", {Keys::AutoFilterPeriod}});
        return rows.field("SettingValue").toString();
    };
    EXPECT_EQ(stored(), "10");
    // The SettingSaver goes through the filtering queue. Once the queue is done, the held-back 45
    // is stored.
    FilteringObjects::queue().Add(std::make_shared<SettingSaver>());
    ASSERT_TRUE(FilteringObjects::queue().wait(std::chrono::seconds(30)));
    EXPECT_EQ(stored(), "45");
}

} // namespace
