// Agent layer: a program connected to the agent - the desktop at the rendezvous, or kestrixctl
// on the control socket - as the agent sees it. It carries out what the program sends: fetching
// on and off, the message commands, a domain test, an account test, a status request, and the
// records the program changed in the shared databases, which the agent reloads. On arrival it
// hears every account event, learns the agent's path and version, and hears of every account
// fetching at that moment. Main thread only, except the replies of work done elsewhere, which
// go through the main thread.
#pragma once

#include "link/remoteapp.h"

#include <cstdint>
#include <memory>
#include <string>

class AgentModule;

class KestrixClient final : public OVRAIPCApp, public std::enable_shared_from_this<KestrixClient> {
public:
    KestrixClient(std::string name, AgentModule& module);

    // The welcome of a newly connected program; errors are logged, never raised.
    void welcome();
    // The remote event "SendTextToApp" with "code" and, unless empty, "text".
    void sendTextToApp(int code, const std::string& text);

protected:
    void handleRemoteEvent(const OVRemoteEventPtr& event, OVRemoteApp* app) override;

private:
    void listenToAccounts();
    void announce();
    void handleRemoteMessage(const OVEvent& event);
    void testDomain(const std::string& domain);
    void testAccount(const std::string& text);
    void recordChanged(std::int64_t id, const std::string& modelName, const std::string& eventName);
    void sendStatus();

    AgentModule& myModule;
};
