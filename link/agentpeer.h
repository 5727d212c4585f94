// Link layer: the agent as the desktop program sees it while it is connected. It keeps the fetch
// state from the agent's account events, answers each new listener with the current status,
// turns the agent's codes into local events ("UpdateList", "UpdateSendersList",
// "SpamvertisedResult"), checks the agent's path and version and has a mismatched agent
// replaced, and only then forwards the record events of the shared models to it. The commands
// the desktop gives the agent are its operations. Main thread only.
#pragma once

#include "link/agentfetchstate.h"
#include "link/remoteapp.h"

#include <cstdint>
#include <functional>
#include <string>

class AgentLocator;

// What the windows do for the agent's news; each may be left empty.
struct AgentPeerHooks {
    // Fetching started (true) or ended (false): the start/stop item of the menu follows.
    std::function<void(bool fetching)> fetchingChanged;
    // A fetch the user started failed: the fetch error window.
    std::function<void(std::int64_t accountID, int number, const std::string& message)>
        showFetchError;
    // Sending failed: the send error window.
    std::function<void(std::int64_t accountID, int number, const std::string& message)>
        showSendError;
};

class KestrixAgentPeer final : public OVRAIPCApp {
public:
    // The models whose record events reach an accepted agent.
    static constexpr const char* kSharedModels[] = {"Accounts", "OutAccounts", "Settings",
                                                    "RulesModel", "DeliverySettings"};

    KestrixAgentPeer(std::string name, AgentLocator& locator);

    // Starts every enabled account; raises OVException (level 4) when no account is enabled.
    void startFetching();
    void stopFetching();
    [[nodiscard]] bool isFetching() const noexcept { return myState.isFetching(); }
    [[nodiscard]] const AgentFetchState& fetchState() const noexcept { return myState; }
    // The agent went away: nothing is fetching.
    void forgetFetching();

    void stopManualQueue();
    // Asks the agent about the domain of the setting "RemoteFilterTestDomain".
    void testSpamvertisedFilters();
    void TestAccount(std::int64_t accountID);
    // Ends the agent process; raises OVException when it cannot.
    void quit();
    void sendTextToApp(int code, const std::string& text);
    // Whether the agent's path and version were accepted, and the models are forwarded.
    [[nodiscard]] bool accepted() const noexcept { return myAccepted; }

protected:
    void handleLocalEvent(OVEvent& event, OVBroadcasterInterface* broadcaster) override;
    void handleRemoteEvent(const OVRemoteEventPtr& event, OVRemoteApp* app) override;
    void OnListenerAdded(OVListenerInterface* listener) override;

private:
    void fetchStopped(const OVEvent& event);
    void reportError(std::int64_t accountID, int number, const std::string& message,
                     bool userInitiated);
    void reportSMTPError(const OVEvent& event);
    void reloadModel(const char* name);
    void gotAgentPathAndVersion(const std::string& path, const std::string& version);
    void handleRemoteMessage(const OVEvent& event);
    void broadcastLocal(const std::string& name, OVDictionary parameters = {});
    void setFetchingChanged(bool wasFetching);

    AgentLocator& myLocator;
    AgentFetchState myState;
    bool myAccepted = false;
};
using KestrixAgentPeerPtr = std::shared_ptr<KestrixAgentPeer>;
