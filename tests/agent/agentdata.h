// Agent tests in the test's own process: the agent's data opened on a private home, a stand-in
// for the account watcher, and a clock the test moves.
#pragma once

#include "agent/agentservices.h"
#include "core/clock.h"
#include "core/variant.h"
#include "filter/filteringqueue.h"
#include "model/coremodels.h"
#include "startup/programdata.h"
#include "tests/support/datafixture.h"
#include "tests/support/testenv.h"

#include <vector>

namespace KestrixTest {

// Records what the agent asks of the account watcher.
class FakeWatcher : public AgentFetcher {
public:
    void startFetchingAll(bool userInitiated) override { starts.push_back(userInitiated); }
    void stopFetchingAll() override { ++stops; }
    [[nodiscard]] bool isFetching() const override { return fetching; }

    std::vector<bool> starts; // userInitiated of each start
    int stops = 0;
    bool fetching = false;
};

class AgentDataTest : public FreshDataTest {
protected:
    void TearDown() override {
        FilteringObjects::shutdown();
        FreshDataTest::TearDown();
    }
    // A program starts without the filtering objects of the one before.
    void open() override {
        FilteringObjects::shutdown();
        ProgramData::open();
    }

    static void setSetting(const char* key, const OVVariant& value) {
        CoreModels::SettingsModel()->setValue(std::string(key), value);
    }

    ScopedXdgHome myHome; // the program's folders, before the data opens in them
    OVManualClock myClock;
};

} // namespace KestrixTest
