// The desktop's end of the link: the agent locator with the process operations replaced, and a
// stand-in agent (a finder in this process, or link_peer as a process of its own) that sends
// what the real agent would.
#include "core/exceptions.h"
#include "link/accountwatcherclient.h"
#include "link/agentlocator.h"
#include "persistence/model.h"
#include "tests/link/linkfixture.h"
#include "tests/link/peer/peerprocess.h"
#include "tests/support/logcapture.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace {

using LinkTest::FakeControl;
using LinkTest::spinUntil;

const std::string kVersion = "2.5.0";

// The hooks the windows would fill in, as a list of calls.
class RecordingWatcher : public AccountWatcherClient {
public:
    using AccountWatcherClient::AccountWatcherClient;
    // Calls are kept in arrival order. Each is the hook's name, the account id where there is one,
    // and for test results the outcome.
    std::vector<std::string> calls;

protected:
    void FetchStarted(std::int64_t id) override { add("FetchStarted", id); }
    void FetchComplete(std::int64_t id) override { add("FetchComplete", id); }
    void FetchCancelled(std::int64_t id) override { add("FetchCancelled", id); }
    void FetchCompleteAllAccounts() override { calls.push_back("FetchCompleteAllAccounts"); }
    void UpdateMailList() override { calls.push_back("UpdateMailList"); }
    void AgentConnected(bool connected) override {
        calls.push_back(connected ? "AgentConnected" : "AgentDisconnected");
    }
    void TestResult(std::int64_t id, bool success, const std::string& message) override {
        add("TestResult", id);
        // The outcome is appended to the entry that add just pushed. For example, a failure
        // becomes "TestResult 4 failed: wrong password".
        calls.back() += success ? " ok" : " failed: " + message;
    }
    void Testing(std::int64_t id, bool testing) override {
        add(testing ? "Testing" : "TestingDone", id);
    }

private:
    void add(const std::string& name, std::int64_t id) {
        calls.push_back(name + " " + std::to_string(id));
    }
};

class DesktopEndpointTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The file is empty, but it exists and is executable. It is the agent of its own that
        // announcements are matched against.
        QFile program(agentProgram());
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        myLocator = std::make_unique<AgentLocator>(AgentLocator::Setup{
            .socketPath = myFolder.socketPath(),
            .lockPath = lockPath(),
            .agentProgram = agentProgram(),
            .version = kVersion,
            .control = myControl,
            .hooks = {.fetchingChanged = [this](bool on) { myFetchingChanges.push_back(on); },
                      .showFetchError = {},
                      .showSendError = {}}});
        // The watcher is built on the locator, so it is reset before the locator in TearDown.
        myWatcher = std::make_unique<RecordingWatcher>(*myLocator);
        myWatcher->Start();
        myLocator->Start();
    }
    void TearDown() override {
        // Teardown order: the recorder goes before the finder it listens to, and everything goes
        // before the locator it depends on.
        myAgentSide.reset();
        myStandIn.reset();
        myWatcher.reset();
        myLocator.reset();
    }

    [[nodiscard]] QString agentProgram() const { return myFolder.path() + "/kestrix-agent"; }
    [[nodiscard]] QString lockPath() const { return myFolder.path() + "/.KestrixAgent.lock"; }

    // A stand-in agent in this process, holding the agent's lock as the real one does.
    [[nodiscard]] bool connectStandIn() {
        // This process holds the lock, so the fake reports this process's pid as the agent to
        // quit.
        myControl.agentLock = std::make_unique<AgentLock>(lockPath());
        myStandIn = std::make_unique<OVRAIPCFinder>(myFolder.socketPath(), "Kestrix Desktop");
        myAgentSide = std::make_unique<LinkTest::Recorder>(*myStandIn);
        myStandIn->Start();
        return spinUntil([this] { return myAgentSide->app && myLocator->agentConnected(); });
    }
    void fromAgent(const std::string& name, const OVDictionary& parameters = {}) {
        OVRemoteEvent event(name);
        event.setDictionary(parameters);
        myAgentSide->app->sendEventToApp(event);
    }
    void announce(const std::string& path, const std::string& version) {
        OVDictionary parameters;
        parameters.setValue("path", path);
        parameters.setValue("version", version);
        fromAgent("AgentPathAndVersion", parameters);
    }
    // Sends a marker after the events and waits until it has been received: everything sent
    // before it has been handled.
    [[nodiscard]] bool settle() {
        OVDictionary marker;
        marker.setValue("code", 801);
        // Only UpdateMailList entries recorded after this size are counted, so earlier ones are
        // not mistaken for the marker's answer.
        const auto before = myWatcher->calls.size();
        fromAgent("SendTextToApp", marker);
        // The test relies on the marker making the watcher record exactly one UpdateMailList.
        // Because events are handled in order, everything sent earlier is done by then.
        return spinUntil([&] {
            return std::count(myWatcher->calls.begin() + static_cast<long>(before),
                              myWatcher->calls.end(), "UpdateMailList") == 1;
        });
    }

    LinkTest::SocketFolder myFolder;
    FakeControl myControl;
    std::vector<bool> myFetchingChanges;
    std::unique_ptr<AgentLocator> myLocator;
    std::unique_ptr<RecordingWatcher> myWatcher;
    std::unique_ptr<OVRAIPCFinder> myStandIn;
    std::unique_ptr<LinkTest::Recorder> myAgentSide;
};

TEST_F(DesktopEndpointTest, AnAgentOfAnotherVersionIsQuitByPidAndTheSiblingLaunchedOncePerRun) {
    ASSERT_TRUE(connectStandIn());
    KestrixTest::LogCapture log;
    // Both the path and the version differ from the desktop's own agent.
    announce("/opt/elsewhere/kestrix-agent", "1.0");
    ASSERT_TRUE(settle());
    // The agent is quit through the lock holder's pid, which is this process, and the desktop's
    // own program is launched once.
    EXPECT_EQ(myControl.quitted, std::vector<pid_t>{::getpid()});
    EXPECT_EQ(myControl.launched, std::vector<QString>{agentProgram()});
    EXPECT_FALSE(myLocator->agent()->accepted());
    EXPECT_EQ(log.count("There was an old version of Kestrix Agent running."), 1);
    const auto lines = log.lines();
    // Among the log lines, one carries the location "KestrixAgent.gotVersion 1.0".
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& line) {
        return std::find(line.locations.begin(), line.locations.end(),
                         "KestrixAgent.gotVersion 1.0") != line.locations.end();
    }));

    // The replacement is no better: it is kept, with one warning.
    myControl.agentLock = std::make_unique<AgentLock>(lockPath());
    announce("/opt/elsewhere/kestrix-agent", "1.0");
    announce("/opt/elsewhere/kestrix-agent", "1.0");
    ASSERT_TRUE(settle());
    // The repeated mismatch causes no further quit or launch. The agent is accepted, and the
    // warning is logged once across both announcements.
    EXPECT_EQ(myControl.quitted.size(), 1u);
    EXPECT_EQ(myControl.launched.size(), 1u);
    EXPECT_TRUE(myLocator->agent()->accepted());
    EXPECT_EQ(log.count("it was replaced once already and is kept"), 1);
}

TEST_F(DesktopEndpointTest, TheOwnAgentAndADebugBuildAreAcceptedAndHearTheSharedModels) {
    // The model is registered globally under Settings and removed after the loop, so it does not
    // leak into other tests.
    const auto settings = std::make_shared<OVModel>();
    settings->setName("Settings");
    OVModelGlobals::setModel("Settings", settings);
    for (const auto& [path, version] :
         {std::pair{QFileInfo(agentProgram()).canonicalFilePath().toStdString(), kVersion},
          std::pair{std::string("/home/me/build/kestrix-agent.debug"), std::string("0.1")}}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(connectStandIn());
        // Nothing travels before the agent is accepted.
        auto early = std::make_shared<OVEvent>("RecordChanged");
        early->addNamedParameter("recordID", 6);
        settings->broadcastNow(early);
        announce(path, version);
        ASSERT_TRUE(spinUntil([&] { return myLocator->agent()->accepted(); }));
        auto changed = std::make_shared<OVEvent>("RecordChanged");
        changed->addNamedParameter("recordID", 7);
        settings->broadcastNow(changed);
        ASSERT_TRUE(spinUntil([&] { return !myAgentSide->received.empty(); }));
        EXPECT_EQ(myAgentSide->received.size(), 1u);
        EXPECT_EQ(myAgentSide->received[0]->name(), "RecordChanged");
        EXPECT_EQ(myAgentSide->received[0]->getNamedParameter("recordID"), 7);
        // The event forwarded to the agent names the model it came from.
        EXPECT_EQ(myAgentSide->received[0]->getNamedParameter("broadcaster"), "Settings");
        EXPECT_TRUE(myControl.quitted.empty());
        myAgentSide.reset();
        myStandIn.reset();
        ASSERT_TRUE(spinUntil([&] { return !myLocator->agentConnected(); }));
    }
    OVModelGlobals::removeAllModels();
}

TEST_F(DesktopEndpointTest, OneOfTwoAccountsFailingLeavesOneFetchingAndTheErrorLogged) {
    ASSERT_TRUE(connectStandIn());
    KestrixTest::LogCapture log;
    OVDictionary first;
    first.setValue("recordID", 1);
    OVDictionary second;
    second.setValue("recordID", 2);
    fromAgent("fetchStarted", first);
    fromAgent("fetchStarted", second);
    // The failed stop copies the first account's recordID, so it is account 1 that fails.
    OVDictionary failed = first;
    failed.setValue("haserror", true);
    failed.setValue("errornumber", 102);
    failed.setValue("errormessage", "The server closed the connection.");
    fromAgent("fetchStopped", failed);
    ASSERT_TRUE(settle());
    EXPECT_EQ(myWatcher->NumberOfAccountsFetching(), 1);
    EXPECT_TRUE(myWatcher->isFetching());
    EXPECT_TRUE(myLocator->agent()->fetchState().lastFetchError());
    // The error is logged with the account, the error number and the message, exactly once.
    EXPECT_EQ(log.count("Error while fetching from account 1: 102 The server closed the "
                        "connection."),
              1);
    // The hook fires only when fetching turns on or off. The second start, while already fetching,
    // adds nothing.
    EXPECT_EQ(myFetchingChanges, std::vector<bool>{true});

    OVDictionary cancelled = second;
    cancelled.setValue("userCancelled", true);
    fromAgent("fetchStopped", cancelled);
    ASSERT_TRUE(settle());
    EXPECT_FALSE(myWatcher->isFetching());
    EXPECT_EQ(myFetchingChanges, (std::vector<bool>{true, false}));
    // The failed account is reported as complete. The cancelled one is reported as cancelled and
    // then complete, followed by the all-accounts notice.
    const std::vector<std::string> expected{
        "AgentConnected",  "FetchStarted 1",           "FetchStarted 2",
        "FetchComplete 1", "UpdateMailList",           "FetchCancelled 2",
        "FetchComplete 2", "FetchCompleteAllAccounts", "UpdateMailList"};
    EXPECT_EQ(myWatcher->calls, expected);
}

TEST_F(DesktopEndpointTest, AStoppedFetchNeverCountsBelowZeroAndANewListenerHearsTheStatus) {
    ASSERT_TRUE(connectStandIn());
    // Two stops before any start leave the count at 0, so the one start brings it to 1.
    fromAgent("fetchStopped");
    fromAgent("fetchStopped");
    fromAgent("fetchStarted");
    ASSERT_TRUE(settle());
    EXPECT_EQ(myWatcher->NumberOfAccountsFetching(), 1);

    LinkTest::Recorder late(*myStandIn); // any listener will do
    struct StatusListener : OVListenerInterface {
        // The listener stops listening when it is destroyed, so the event registry keeps no
        // pointer to this stack object.
        ~StatusListener() override { OVEventGlobals::stopListening(this); }
        void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface*) override {
            if (event->name() == "currentStatus")
                statuses.push_back(event->getNamedParameter("IsFetching").toBool());
        }
        std::vector<bool> statuses;
    } listener;
    // Joining delivers currentStatus at once, before any event loop runs. IsFetching is true
    // because one account is fetching.
    OVEventGlobals::ListenTo(&listener, myLocator->agent().get());
    EXPECT_EQ(listener.statuses, std::vector<bool>{true});
}

TEST_F(DesktopEndpointTest, TestResultsAndCommandsTravelAsTheAgentExpects) {
    ASSERT_TRUE(connectStandIn());
    OVDictionary result;
    result.setValue("recordID", 4);
    result.setValue("success", false);
    result.setValue("errorMessage", "wrong password");
    fromAgent("TestStarted", result);
    fromAgent("TestResultReceived", result);
    ASSERT_TRUE(settle());
    // Index 0 is AgentConnected. The next three are the test's start, its end, and its failed
    // result.
    EXPECT_EQ(std::vector<std::string>(myWatcher->calls.begin() + 1, myWatcher->calls.begin() + 4),
              (std::vector<std::string>{"Testing 4", "TestingDone 4",
                                        "TestResult 4 failed: wrong password"}));

    const auto agent = myLocator->agent();
    // The three commands reach the agent in order. TestAccount carries code 504 with the id as
    // text, stopManualQueue carries code 909 with no text, and stopFetching is a NetworkEvent.
    agent->TestAccount(4);
    agent->stopManualQueue();
    agent->stopFetching();
    ASSERT_TRUE(spinUntil([&] { return myAgentSide->received.size() == 3; }));
    EXPECT_EQ(myAgentSide->received[0]->getNamedParameter("code"), 504);
    EXPECT_EQ(myAgentSide->received[0]->getNamedParameter("text"), "4");
    EXPECT_EQ(myAgentSide->received[1]->getNamedParameter("code"), 909);
    EXPECT_FALSE(myAgentSide->received[1]->hasNamedParameter("text"));
    EXPECT_EQ(myAgentSide->received[2]->name(), "NetworkEvent");
    EXPECT_EQ(myAgentSide->received[2]->getNamedParameter("event"), "stopFetching");
    // stopFetching leaves the status marked as changing.
    EXPECT_TRUE(agent->fetchState().statusChanging());

    // Without accounts nothing is enabled: nothing is sent, and the watcher logs why.
    KestrixTest::LogCapture log;
    // No account is enabled, so starting all accounts sends nothing and only logs the reason.
    myWatcher->startFetchingAll();
    EXPECT_EQ(log.count("There are no accounts enabled."), 1);
}

TEST_F(DesktopEndpointTest, WithoutAnAgentTheActionFailsAndTheAgentIsLaunched) {
    // With no agent connected, agent() throws at Warning level with the restart message. It also
    // launches the program of its own.
    try {
        (void)myLocator->agent();
        ADD_FAILURE() << "no error";
    } catch (const OVException& error) {
        EXPECT_EQ(error.level(), OVException::Warning);
        EXPECT_NE(std::string(error.what()).find("I had to restart the Kestrix Agent"),
                  std::string::npos);
    }
    EXPECT_EQ(myControl.launched, std::vector<QString>{agentProgram()});
    // A running agent (it holds the lock) is not launched again.
    myControl.agentLock = std::make_unique<AgentLock>(lockPath());
    EXPECT_TRUE(myLocator->isAgentRunning());
    EXPECT_THROW((void)myLocator->agent(), OVException);
    EXPECT_EQ(myControl.launched.size(), 1u);
}

// The stand-in agent is a process of its own, killed mid-fetch.
TEST_F(DesktopEndpointTest, AnAgentKilledMidFetchLeavesNothingFetching) {
    // The peer process connects through the rendezvous path, so the test waits up to the longer
    // kPeerWait.
    LinkTest::PeerProcess agent(myFolder.socketPath(), "Kestrix Desktop");
    ASSERT_TRUE(spinUntil([&] { return myLocator->agentConnected(); }, LinkTest::kPeerWait));
    // The peer is kept so its fetch state can be read after the connection is lost.
    const KestrixAgentPeerPtr peer = myLocator->agent();
    agent.send("fetchStarted\trecordID\ti:1");
    agent.send("fetchStarted\trecordID\ti:2");
    ASSERT_TRUE(
        spinUntil([&] { return peer->fetchState().accountsFetching() == 2; }, LinkTest::kPeerWait));
    EXPECT_TRUE(myWatcher->isFetching());
    // SIGKILL gives the peer no chance to send stop events. The count must drop to 0 because the
    // connection was lost.
    ASSERT_TRUE(agent.stop(SIGKILL));
    ASSERT_TRUE(spinUntil([&] { return !myLocator->agentConnected(); }, LinkTest::kPeerWait));
    EXPECT_EQ(peer->fetchState().accountsFetching(), 0);
    EXPECT_FALSE(peer->isFetching());
    EXPECT_FALSE(myWatcher->isFetching());
    // The last hook call is the disconnect, and fetchingChanged has gone on once and off once.
    EXPECT_EQ(myWatcher->calls.back(), "AgentDisconnected");
    EXPECT_EQ(myFetchingChanges, (std::vector<bool>{true, false}));
}

} // namespace
