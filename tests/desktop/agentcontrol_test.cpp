// The desktop's control of the agent through its windows: starting and stopping filtering, what
// the main window shows of the agent's news, launching and quitting the agent. The agent is the
// stand-in, which records what the desktop sends.
#include "desktop/idlestatus.h"
#include "desktop/mainwindow.h"
#include "tests/support/desktopfixture.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

using KestrixTest::DesktopTest;
using KestrixTest::waitFor;

// Fixture helpers on top of DesktopTest: each one either drives the main window (start, activate,
// key press) or reads and feeds what it shows, and settle() is how a test knows that everything it
// sent from the agent side has been handled.
class AgentControlTest : public DesktopTest {
protected:
    // One account to create before the agent connects; in these tests a proxied account counts as
    // a proxy account in the status line, and an unproxied one as a helper account.
    struct Account {
        const char* user;
        bool proxied;
        bool enabled;
    };
    // The program with the accounts, its main window active and the stand-in agent connected.
    MainWindow& startConnected(std::initializer_list<Account> accounts = {}) {
        // Accounts are added before the agent starts, so they already exist when it connects.
        startApp();
        for (const Account& account : accounts)
            addAccount(account.user, account.proxied, account.enabled);
        MainWindow& main = myApp->mainWindow();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions
        // returning void and this helper returns a reference.
        EXPECT_TRUE(myAgent.start());
        EXPECT_TRUE(waitFor([this] { return myApp->client().agentConnected(); }, 5000));
        // Shortcuts sent with keyClick only act on the active window, so the window is raised
        // before the test presses anything.
        activate();
        return main;
    }
    void activate() {
        MainWindow& main = myApp->mainWindow();
        main.show();
        main.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&main));
    }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
        // Every press re-activates the main window first, so the key lands there even after a
        // sheet or another window has shown in between.
        activate();
        QTest::keyClick(&myApp->mainWindow(), key, modifiers);
    }
    QAction* startStop() {
        // runEnabling runs before every look-up, so the item's text, shortcut and enabled state
        // are brought up to date before a check reads them.
        myApp->runEnabling();
        return myApp->menus().action(QStringLiteral("ControlsStartFilteringNow"));
    }
    // Drops mnemonic markers, so that for example "&Start Filtering" compares equal to "Start
    // Filtering".
    QString startStopText() { return startStop()->text().remove(QLatin1Char('&')); }
    QString status() {
        return myApp->mainWindow().findChild<QLabel*>(QStringLiteral("statusFeedback"))->text();
    }
    template <typename T> T* control(const char* name) {
        return myApp->mainWindow().findChild<T*>(QLatin1String(name));
    }
    // recordID names the account the news is about; any extra pairs are added to the same
    // dictionary before the agent sends it.
    void fromAgent(const std::string& name, std::int64_t accountID,
                   std::initializer_list<std::pair<const char*, OVVariant>> more = {}) {
        OVDictionary parameters;
        parameters.setValue("recordID", accountID);
        for (const auto& [key, value] : more)
            parameters.setValue(key, value);
        myAgent.send(name, parameters);
    }
    // Everything the stand-in sent has been handled once a marker came through.
    [[nodiscard]] bool settle() {
        // The counter makes each marker unique ("marker 1", then "marker 2"), so the wait cannot
        // be satisfied by an earlier marker still on screen. Settling overwrites the status line,
        // so a status check must come before a settle or after fresh news.
        const std::string text = "marker " + std::to_string(++myMarkers);
        OVDictionary marker;
        marker.setValue("status", text);
        myAgent.send("statusChanged", marker);
        return waitFor([&] { return status() == QString::fromStdString(text); }, 5000);
    }
    int myMarkers = 0;
    // Counts the NetworkEvent messages the desktop sent whose "event" parameter equals which; the
    // comparison adds 1 or 0 per message. For example, after two starts and one stop,
    // networkEvents("startFetching") is 2.
    [[nodiscard]] size_t networkEvents(const char* which) const {
        size_t found = 0;
        for (const auto& event : myAgent.received("NetworkEvent"))
            found += event->getNamedParameter("event").toString() == which;
        return found;
    }
};

// Ctrl+T starts a fetch, which waits for the agent's fetchStarted. Ctrl+. then stops it, which
// waits for fetchStopped, and the item and the status line follow each step.
TEST_F(AgentControlTest, CtrlTStartsFilteringAndTheItemsFollowTheAgentsFetch) {
    startConnected({{"alice", true, true}});
    EXPECT_EQ(startStopText(), "Start Filtering");
    EXPECT_EQ(startStop()->shortcut(), QKeySequence("Ctrl+T"));

    press(Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return networkEvents("startFetching") == 1; }, 5000));
    // Until the agent answers, the item and the button wait.
    EXPECT_EQ(startStopText(), "Starting...");
    EXPECT_FALSE(startStop()->isEnabled());
    EXPECT_FALSE(control<QAction>("TBStartStop")->isEnabled());
    EXPECT_EQ(status(), "Starting...");
    KestrixTest::saveScreenshot(myApp->mainWindow(), QStringLiteral("main-starting"));

    // The agent's fetchStarted turns the item into Stop with Ctrl+. and shows the thermometer.
    fromAgent("fetchStarted", 1);
    ASSERT_TRUE(waitFor([&] { return startStopText() == "Stop Filtering"; }, 5000));
    EXPECT_EQ(startStop()->shortcut(), QKeySequence("Ctrl+."));
    EXPECT_TRUE(startStop()->isEnabled());
    EXPECT_EQ(control<QAction>("TBStartStop")->text(), "Stop Filtering");
    EXPECT_TRUE(control<QProgressBar>("filterThermometer")->isVisible());

    press(Qt::Key_Period, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return networkEvents("stopFetching") == 1; }, 5000));
    EXPECT_EQ(startStopText(), "Stopping...");
    EXPECT_EQ(status(), "Stopping...");

    // After the stop, the status line joins the last fetch time, formatted by
    // IdleStatus::shortTime, with the count of enabled accounts.
    fromAgent("fetchStopped", 1, {{"userCancelled", true}});
    ASSERT_TRUE(waitFor([&] { return startStopText() == "Start Filtering"; }, 5000));
    EXPECT_FALSE(control<QProgressBar>("filterThermometer")->isVisible());
    const auto last = myApp->connectedAgent()->fetchState().lastFetchTime();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(status(),
              "Last mail fetch: " + IdleStatus::shortTime(last->dateTime()) + ". 1 proxy account.");
}

// The start/stop item as a listener of the agent finds it when the agent's news reaches it, that
// is before the event loop runs again.
class ItemAtAgentNews final : public OVListenerInterface {
public:
    // Listens to the connected agent's broadcaster. The destructor stops listening, so the
    // listener is only registered for as long as the object lives.
    ItemAtAgentNews(OVBroadcasterInterface& agent, const QAction& item) : myItem(item) {
        OVEventGlobals::ListenTo(this, &agent);
    }
    ~ItemAtAgentNews() override { OVEventGlobals::stopListening(this); }
    // Records one line for each fetchStarted or fetchStopped: the event name, the item's caption
    // without '&', its shortcut, and " (off)" when the item is disabled.
    void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* /*broadcaster*/) override {
        if (event->name() == "fetchStarted" || event->name() == "fetchStopped")
            seen.push_back(
                event->name() + ": " + myItem.text().remove(QLatin1Char('&')).toStdString() + ' ' +
                myItem.shortcut().toString().toStdString() + (myItem.isEnabled() ? "" : " (off)"));
    }
    std::vector<std::string> seen;

private:
    // Held by reference, so the menu action must outlive this listener.
    const QAction& myItem;
};

// A key pressed right after the agent's news, or right after the press before it, meets the item
// as it is now: Ctrl+T at the end of a fetch starts the next, and a second Ctrl+T while the agent
// has not answered sends nothing.
TEST_F(AgentControlTest, TheStartStopItemFollowsTheAgentBeforeTheNextKey) {
    startConnected({{"alice", true, true}});
    ItemAtAgentNews item(*myApp->connectedAgent(),
                         *myApp->menus().action(QStringLiteral("ControlsStartFilteringNow")));
    // The second Ctrl+T comes before the agent has answered the first, so only one startFetching
    // may reach the agent.
    press(Qt::Key_T, Qt::ControlModifier);
    press(Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(settle());
    EXPECT_EQ(networkEvents("startFetching"), 1);

    fromAgent("fetchStarted", 1);
    ASSERT_TRUE(settle());
    fromAgent("fetchStopped", 1);
    ASSERT_TRUE(settle());
    // Neither entry ends in " (off)", so the item was already enabled, with the right caption,
    // when the news arrived.
    EXPECT_EQ(item.seen, (std::vector<std::string>{"fetchStarted: Stop Filtering Ctrl+.",
                                                   "fetchStopped: Start Filtering Ctrl+T"}));
    // After fetchStopped, Ctrl+T starts a fresh fetch, raising the count to 2.
    press(Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(settle());
    EXPECT_EQ(networkEvents("startFetching"), 2);
}

TEST_F(AgentControlTest, WithEveryAccountOffStartingSaysSoAndSendsNothing) {
    startConnected({{"alice", true, false}, {"bob", false, false}});
    // The error is declared before the key press that shows it.
    myErrors.expect(QStringLiteral("There are no accounts enabled. You can add accounts and turn "
                                   "them on and off in the Preferences window."));
    press(Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return !myErrors.shown().isEmpty(); }, 5000));
    ASSERT_TRUE(settle());
    // With no account enabled, Ctrl+T only shows the error; the agent receives no NetworkEvent at
    // all.
    EXPECT_TRUE(myAgent.received("NetworkEvent").empty());
    EXPECT_EQ(startStopText(), "Start Filtering");
    EXPECT_TRUE(startStop()->isEnabled());
}

// The account counts of the status line follow the accounts when the desktop changes them and
// when the agent says that it did; while the agent fetches, the line keeps its news.
TEST_F(AgentControlTest, TheStatusLineFollowsTheAccounts) {
    startConnected({{"alice", true, true}});
    // Bob is unproxied, so he counts as a helper account next to proxied alice.
    const AccountRecordPtr bob = addAccount("bob", false, true);
    ASSERT_TRUE(waitFor([&] { return status() == "1 proxy account. 1 helper account."; }, 5000));

    // Saving a record updates the status line at once: these checks do not wait.
    bob->setEnabled(false);
    bob->save();
    EXPECT_EQ(status(), "1 proxy account.");
    addAccount("carol", true, true);
    EXPECT_EQ(status(), "2 proxy accounts.");

    // Changing the table directly bypasses the records, so the line only changes once the agent
    // sends AccountRecordsChanged. With no account enabled, it falls back to the connection
    // message.
    CoreModels::accountsDatabase()->execute({"UPDATE Accounts SET enabled = 0", {}});
    myAgent.send("AccountRecordsChanged");
    ASSERT_TRUE(waitFor([&] { return status() == "Connected to Kestrix Agent."; }, 5000));

    fromAgent("fetchStarted", 3);
    fromAgent("statusChanged", 3, {{"status", std::string("Fetching carol.")}});
    ASSERT_TRUE(waitFor([&] { return status() == "Fetching carol."; }, 5000));
    // During a fetch, account changes leave the agent's news on the line.
    bob->setEnabled(true);
    bob->save();
    EXPECT_EQ(status(), "Fetching carol.");
    // The UPDATE left alice and carol disabled and bob has been re-enabled, so the count after the
    // stop is one helper account.
    fromAgent("fetchStopped", 3);
    ASSERT_TRUE(waitFor([&] { return !myApp->connectedAgent()->isFetching(); }, 5000));
    const auto last = myApp->connectedAgent()->fetchState().lastFetchTime();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(status(), "Last mail fetch: " + IdleStatus::shortTime(last->dateTime()) +
                            ". 1 helper account.");
}

// The agent's news as the status line and the bars show it.
TEST_F(AgentControlTest, TheWindowShowsTheFetchAndTheQueue) {
    startConnected({{"alice", true, true}, {"bob", false, true}, {"carol", false, true}});
    ASSERT_TRUE(waitFor([&] { return status() == "1 proxy account. 2 helper accounts."; }, 5000));

    // A stop without a start changes nothing.
    fromAgent("fetchStopped", 1);
    ASSERT_TRUE(settle());
    EXPECT_EQ(startStopText(), "Start Filtering");

    fromAgent("fetchStarted", 1);
    fromAgent("fetchStarted", 2);
    // The expected 30 of 100 matches 30 KiB received out of the 100 KiB that the two fetches'
    // maxima (40 KiB and 60 KiB) add up to.
    fromAgent("dataMaximumChanged", 1, {{"dataMaximum", 40 * 1024}});
    fromAgent("dataMaximumChanged", 2, {{"dataMaximum", 60 * 1024}});
    fromAgent("dataReceivedChanged", 1, {{"dataReceived", 30 * 1024}});
    ASSERT_TRUE(settle());
    auto* thermometer = control<QProgressBar>("filterThermometer");
    EXPECT_TRUE(thermometer->isVisible());
    EXPECT_EQ(thermometer->maximum(), 100);
    EXPECT_EQ(thermometer->value(), 30);

    auto* queue = control<QProgressBar>("ProgressBar1");
    auto* stopQueue = control<QPushButton>("stopQueueButton");
    // Three of ten items done shows the queue bar and its stop button.
    myAgent.send("QueueStatusUpdate", [] {
        OVDictionary progress;
        progress.setValue("totalCompleted", 3);
        progress.setValue("total", 10);
        return progress;
    }());
    ASSERT_TRUE(waitFor([&] { return queue->isVisible(); }, 5000));
    EXPECT_EQ(queue->value(), 3);
    EXPECT_EQ(queue->maximum(), 10);
    EXPECT_TRUE(stopQueue->isVisible());
    KestrixTest::saveScreenshot(myApp->mainWindow(), QStringLiteral("main-fetching"));
    // The stop button sends SendTextToApp to the agent, checked by its code parameter.
    stopQueue->click();
    ASSERT_TRUE(waitFor([&] { return !myAgent.received("SendTextToApp").empty(); }, 5000));
    EXPECT_EQ(myAgent.received("SendTextToApp")[0]->getNamedParameter("code").toInt(), 909);

    // Once totalCompleted reaches total, the bar and its button hide.
    myAgent.send("QueueStatusUpdate", [] {
        OVDictionary progress;
        progress.setValue("totalCompleted", 10);
        progress.setValue("total", 10);
        return progress;
    }());
    ASSERT_TRUE(waitFor([&] { return !queue->isVisible(); }, 5000));
    EXPECT_FALSE(stopQueue->isVisible());

    // The agent going away mid-fetch resets everything.
    myAgent.stop();
    ASSERT_TRUE(waitFor([&] { return !myApp->client().agentConnected(); }, 5000));
    EXPECT_EQ(startStopText(), "Start Filtering");
    EXPECT_FALSE(thermometer->isVisible());
    // With the agent gone, the line falls back to the account counts.
    EXPECT_EQ(status(), "1 proxy account. 2 helper accounts.");
}

TEST_F(AgentControlTest, QuittingAndLaunchingTheAgentSwapTheItemsAndTheLight) {
    startConnected();
    auto* light = control<QToolButton>("StatusCanvas1");
    EXPECT_EQ(light->toolTip(), "The Kestrix Agent is running.");
    EXPECT_EQ(status(), "Connected to Kestrix Agent.");
    expectAgentItems(true);

    // Ctrl+Alt+Q asks the agent to quit. The request is recorded at once, while the disconnect
    // needs a wait.
    press(Qt::Key_Q, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_EQ(myAgent.quitted().size(), 1u);
    ASSERT_TRUE(waitFor([&] { return !myApp->client().agentConnected(); }, 5000));
    EXPECT_EQ(light->toolTip(), "Click here to start Kestrix Agent.");
    EXPECT_EQ(status(), "Failed to connect to Kestrix Agent. Try quitting and relaunching or "
                        "logging out and back in.");
    expectAgentItems(false);

    // (The start of the program launched the agent once already.)
    const size_t launches = myAgent.launched().size();
    // With startOnLaunch, a launch brings up an agent that connects. It is turned off before the
    // light is clicked, so that launch is only recorded.
    myAgent.startOnLaunch = true;
    press(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(myAgent.launched().size(), launches + 1);
    // The launch runs the agent's own program.
    EXPECT_EQ(myAgent.launched().back(), myAgent.program());
    ASSERT_TRUE(waitFor([&] { return status() == "Connected to Kestrix Agent."; }, 5000));
    expectAgentItems(true);

    // A click on the light launches a missing agent.
    press(Qt::Key_Q, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_TRUE(waitFor([&] { return !myApp->client().agentConnected(); }, 5000));
    myAgent.startOnLaunch = false;
    // A click on the light while no agent is connected launches one, the second launch since the
    // base.
    light->click();
    EXPECT_EQ(myAgent.launched().size(), launches + 2);
}

} // namespace
