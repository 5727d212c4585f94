/*
 * Reads the local POP3 port and brings the agent's services up on launch, keeping each in the
 * module so the schedules, the link and the commands can reach them later. The links are made
 * lazily by clientLinks(), so the launch and clientLinksHandle() share one object. Fetching goes
 * to the watcher service; a module built without one ignores start and stop, and isFetching()
 * reports false.
 */
#include "agent/agentmodule.h"

#include "agent/agentsettings.h"
#include "agent/kestrixclient.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "filter/filteringqueue.h"
#include "link/linkpaths.h"
#include "model/coremodels.h"
#include "model/settings.h"
#include "startup/programdata.h"

#include <limits>
#include <string>

namespace {

// The "POPProxyPort" setting; a value that is no port is logged and the default serves.
std::uint16_t localMailPort() {
    // A missing row comes back null and picks the default port; a stored value goes through
    // toInt64 and must fall in 1 to 65535. For example, 70000 fails the upper bound and 0 or -5
    // fails the lower, and each falls back to 5033 after the error line.
    const OVVariant stored = AgentSettings::value(SettingsKeys::POPProxyPort, {});
    const std::int64_t port = stored.isNull() ? AgentModule::kDefaultPOPPort : stored.toInt64();
    if (port > 0 && port <= std::numeric_limits<std::uint16_t>::max())
        return static_cast<std::uint16_t>(port);
    OVLog::AddLogEntry(
        OVLog::fillintheBlanks("The local POP3 port \"\\1\" is not a port number; using port \\2.",
                               {stored.toString(), std::to_string(AgentModule::kDefaultPOPPort)}),
        OVException::Error);
    return AgentModule::kDefaultPOPPort;
}

} // namespace

// mySchedules is handed *this while the module is still being built; its constructor only stores
// the reference, so this is sound as long as it touches nothing until createAllSchedules runs.
AgentModule::AgentModule(Services services, NetworkState::Probe networkUp, OVClock& clock)
    : myServices(std::move(services)), myClock(clock),
      mySchedules(*this, std::move(networkUp), clock) {}

void AgentModule::onAgentLaunch() {
    try {
        startLocalMail();
        clientLinks().Start();
        FilteringObjects::loadFilters(ProgramData::ownAddresses);
        myRemoteFilter = std::make_unique<RemoteFilterFollower>();
        mySchedules.createAllSchedules();
        const SettingsDBModelPtr settings = CoreModels::SettingsModel();
        // Without settings this throw lands in the catch below, so reporting is never made and
        // reporting() stays null; the sending and reporting commands are then logged and dropped.
        if (!settings)
            throw OVNilObjectError("The settings are not set up.");
        // From here on the settings the agent changes are written by a SettingSaver.
        settings->setSavemode(2);
        // Reporting gets only a weak handle: myLinks is declared last and so destroyed first, and
        // the weak handle lets reporting notice that the links are gone instead of keeping them
        // alive.
        myReporting =
            std::make_unique<AgentReporting>(clientLinksHandle(), myServices.outgoing, myClock);
        FilteringObjects::FilterWaitingMessages();
        OVLog::AddLogEntry("Kestrix Agent v. " KESTRIX_VERSION " ready.");
    } catch (...) {
        OVLog::process(std::current_exception(), "AgentModule.onAgentLaunch", false);
    }
}

// A port that cannot be listened on costs the e-mail program its mail, not the agent its
// other work: the launch goes on.
void AgentModule::startLocalMail() {
    // A module built without a local mail service skips the server and logs nothing.
    if (!myServices.localMail)
        return;
    const std::uint16_t port = localMailPort();
    const std::string reason = myServices.localMail->listen(port);
    if (!reason.empty())
        OVLog::AddLogEntry(
            OVLog::fillintheBlanks("The local POP3 server cannot listen on port \\1: \\2",
                                   {std::to_string(port), reason}),
            OVException::Error);
}

// userInitiated matters only when starting; KestrixAgent::Close stops every fetch with (false,
// false).
void AgentModule::startFetching(bool start, bool userInitiated) {
    if (!start) {
        if (myServices.watcher)
            myServices.watcher->stopFetchingAll();
        return;
    }
    OVLog::AddDebugEntry("Starting to fetch.");
    if (myServices.watcher)
        myServices.watcher->startFetchingAll(userInitiated);
}

bool AgentModule::isFetching() const {
    return myServices.watcher && myServices.watcher->isFetching();
}

ClientLinks& AgentModule::clientLinks() {
    // Made on the first call and reused after that, so every caller shares one ClientLinks; making
    // it does not start it.
    if (!myLinks)
        myLinks = std::make_shared<ClientLinks>(*this, LinkPaths::rendezvous(),
                                                LinkPaths::controlSocket());
    return *myLinks;
}

// Forces creation, so the returned handle is never empty while the module lives.
std::weak_ptr<ClientLinks> AgentModule::clientLinksHandle() {
    (void)clientLinks();
    return myLinks;
}

void AgentModule::sendTextToClient(int code, const std::string& text) {
    // A connected peer that is not a KestrixClient gets nothing, and no error is raised.
    const auto client = std::dynamic_pointer_cast<KestrixClient>(this->client());
    if (client)
        client->sendTextToApp(code, text);
}
