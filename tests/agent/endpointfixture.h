// Test support for the agent's link in the test's process: the agent launched with stand-ins
// for the account watcher, and a desktop program that meets it on the real rendezvous socket
// and records what arrives.
#pragma once

#include "agent/agentmodule.h"
#include "model/clientagentmodels.h"
#include "tests/agent/agentdata.h"
#include "tests/link/linkfixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace KestrixTest {

// The accounts as the link sees them; the test says which fetch, which are busy and what
// their state is, and broadcasts their events.
class FakeAccounts : public AgentAccounts, public OVBroadcasterInterface {
public:
    FakeAccounts() { OVEventGlobals::startBroadcasting(this); }
    ~FakeAccounts() override { OVEventGlobals::stopBroadcasting(this, false); }

    [[nodiscard]] std::string getBroadcasterName() const override { return "Accounts"; }
    [[nodiscard]] OVBroadcasterInterface* broadcaster() override { return this; }
    [[nodiscard]] std::vector<std::int64_t> fetchingAccounts() const override { return fetching; }
    [[nodiscard]] TestStart test(std::int64_t accountID) override {
        tested.push_back(accountID);
        if (std::find(known.begin(), known.end(), accountID) == known.end())
            return TestStart::NoSuchAccount;
        const bool busy = std::find(fetching.begin(), fetching.end(), accountID) != fetching.end();
        return busy ? TestStart::Busy : TestStart::Started;
    }
    [[nodiscard]] std::vector<Status> statuses() const override { return states; }

    std::vector<std::int64_t> known;
    std::vector<std::int64_t> fetching;
    std::vector<std::int64_t> tested;
    std::vector<Status> states;
};

class EndpointTest : public AgentDataTest {
protected:
    void SetUp() override {
        AgentDataTest::SetUp();
        myModule = std::make_unique<AgentModule>(
            AgentModule::Services{
                .watcher = myWatcher, .localMail = nullptr, .accounts = myAccounts, .outgoing = {}},
            [] { return true; }, myClock);
    }
    void TearDown() override {
        myDesktop.reset();
        myFinder.reset();
        myModule.reset();
        AgentDataTest::TearDown();
    }

    // Launches the agent and connects the desktop; false when they do not meet.
    [[nodiscard]] bool launchAndConnect() {
        myModule->onAgentLaunch();
        myFinder = std::make_unique<OVRAIPCFinder>(ClientAgentModels::ClientAgentIPCPath(),
                                                   "Kestrix Agent");
        myDesktop = std::make_unique<LinkTest::Recorder>(*myFinder);
        myFinder->Start();
        return LinkTest::spinUntil(
            [this] { return myDesktop->app && !named("AgentPathAndVersion").empty(); });
    }

    void send(const OVRemoteEvent& event) { myDesktop->app->sendEventToApp(event); }
    void sendText(int code, const std::string& text) {
        OVRemoteEvent event("SendTextToApp");
        event.addNamedParameter("code", code);
        event.addNamedParameter("text", text);
        send(event);
    }

    // The events of that name the desktop received.
    [[nodiscard]] std::vector<OVEventPtr> named(const std::string& name) const {
        std::vector<OVEventPtr> out;
        for (const auto& event : myDesktop->received) {
            if (event->name() == name)
                out.push_back(event);
        }
        return out;
    }
    // The codes of the "SendTextToApp" events received, in order.
    [[nodiscard]] std::vector<int> codes() const {
        std::vector<int> out;
        for (const auto& event : named("SendTextToApp"))
            out.push_back(static_cast<int>(event->getNamedParameter("code").toInt64()));
        return out;
    }
    // Waits until the desktop has received so many events of the name.
    [[nodiscard]] bool waitFor(const std::string& name, std::size_t count = 1) {
        return LinkTest::spinUntil([&] { return named(name).size() >= count; }, 30000);
    }

    std::shared_ptr<FakeWatcher> myWatcher = std::make_shared<FakeWatcher>();
    std::shared_ptr<FakeAccounts> myAccounts = std::make_shared<FakeAccounts>();
    std::unique_ptr<AgentModule> myModule;
    std::unique_ptr<OVRAIPCFinder> myFinder;
    std::unique_ptr<LinkTest::Recorder> myDesktop;
};

} // namespace KestrixTest
