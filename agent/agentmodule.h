// Agent layer: the agent's long-lived services and its launch. After the data set-up, the
// launch brings the services up in a fixed order: the local POP3 server listens, the link to
// the desktop and the control socket open, the filters load (the remote filter follows its
// settings from then on), the schedules start, the settings switch to deferred saving, spam
// reporting and outgoing mail start, the mail still waiting from an earlier run is queued for
// filtering, and the log says the agent is ready. A step that fails is logged and the steps
// after it are skipped; the agent keeps running.
//
// Main thread only.
#pragma once

#include "agent/agentreporting.h"
#include "agent/agentschedules.h"
#include "agent/agentservices.h"
#include "agent/clientlinks.h"
#include "agent/networkstate.h"
#include "agent/remotefilterfollower.h"

#include <cstdint>
#include <memory>
#include <string>

class AgentModule {
public:
    static constexpr std::uint16_t kDefaultPOPPort = 5033;

    // What the agent fetches and serves mail with; a service left out is not started.
    struct Services {
        std::shared_ptr<AgentFetcher> watcher;
        std::shared_ptr<AgentLocalMail> localMail;
        std::shared_ptr<AgentAccounts> accounts;
        // The outgoing mail's hooks (its account error is the agent's own).
        OutgoingMail::Hooks outgoing;
    };

    explicit AgentModule(Services services = {}, NetworkState::Probe networkUp = NetworkState::isUp,
                         OVClock& clock = OVSystemClock::instance());

    void onAgentLaunch();

    // With start, every enabled account starts fetching; otherwise every fetch stops.
    void startFetching(bool start, bool userInitiated);
    [[nodiscard]] bool isFetching() const;
    [[nodiscard]] AgentFetcher* MainAccountWatcher() const { return myServices.watcher.get(); }
    [[nodiscard]] AgentSchedules& schedules() noexcept { return mySchedules; }
    [[nodiscard]] AgentAccounts* accounts() const { return myServices.accounts.get(); }
    // Spam reporting and outgoing mail; null until the launch started them.
    [[nodiscard]] ReportingService* reporting() const {
        return myReporting ? &myReporting->service() : nullptr;
    }

    // The rendezvous with the desktop and the control socket, made on first use (not started).
    [[nodiscard]] ClientLinks& clientLinks();
    [[nodiscard]] std::weak_ptr<ClientLinks> clientLinksHandle();
    [[nodiscard]] ClientLocator& clientLocator() { return clientLinks().locator(); }
    // The connected desktop; raises OVException (level 4) when none is connected.
    [[nodiscard]] OVRAIPCAppPtr client() { return clientLocator().client(); }
    // Sends the code and text to the connected desktop; raises as client() does.
    void sendTextToClient(int code, const std::string& text);

private:
    void startLocalMail();

    const Services myServices;
    OVClock& myClock;
    AgentSchedules mySchedules;
    std::unique_ptr<AgentReporting> myReporting;
    std::unique_ptr<RemoteFilterFollower> myRemoteFilter;
    // Last: its clients use the module while they go.
    std::shared_ptr<ClientLinks> myLinks;
};
