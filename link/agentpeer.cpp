/*
 * Carries the desktop's side of the connection to the agent. Commands go out as "NetworkEvent"
 * events or as coded text events; handleRemoteEvent dispatches the agent's events by name, updates
 * myState, reports through the locator's hooks, and then compares the fetching flag with its
 * earlier value so fetchingChanged fires only on a change. A path and version report goes to
 * AgentMatch, which may have the agent replaced; the first accepted report subscribes the peer to
 * the shared models, whose "RecordAdded" events get a record id in handleLocalEvent.
 */
#include "link/agentpeer.h"

#include "core/asciicase.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "link/agentlocator.h"
#include "link/linkcodes.h"
#include "model/settings.h"
#include "persistence/model.h"
#include "persistence/record.h"

namespace {

bool is(const std::string& name, std::string_view expected) {
    return OVAsciiCase::equal(name, expected);
}

[[noreturn]] void raise(const std::string& message, int level) {
    OVException error(message);
    error.setLevel(level);
    throw error;
}

// Counts enabled rows rather than loading them; a missing Accounts model counts as none enabled,
// so startFetching refuses.
bool someAccountEnabled() {
    const OVModelPtr accounts = OVModelGlobals::model("Accounts");
    if (!accounts)
        return false;
    OVRecordSet rows = accounts->query("SELECT count(*) AS n FROM Accounts WHERE enabled != 0");
    return !rows.eof() && rows.field("n").toInt64() > 0;
}

// Falls back to "account 7" for id 7 when the model, the record or its description is missing.
std::string accountDescription(std::int64_t accountID) {
    const OVModelPtr accounts = OVModelGlobals::model("Accounts");
    const auto record = accounts ? accounts->value(accountID).toObject<OVRecord>() : nullptr;
    const std::string description = record ? record->field("description").toString() : "";
    return description.empty() ? "account " + std::to_string(accountID) : description;
}

} // namespace

KestrixAgentPeer::KestrixAgentPeer(std::string name, AgentLocator& locator)
    : OVRAIPCApp(std::move(name)), myLocator(locator) {}

void KestrixAgentPeer::startFetching() {
    // The check comes before requestSent, so a refusal leaves the fetch state as it was.
    if (!someAccountEnabled())
        raise("There are no accounts enabled. You can add accounts and turn them on and off in "
              "the Preferences window.",
              OVException::Error);
    myState.requestSent();
    OVRemoteEvent event("NetworkEvent");
    event.addNamedParameter("event", "startFetching");
    sendEventToApp(event);
}

void KestrixAgentPeer::stopFetching() {
    myState.requestSent();
    OVRemoteEvent event("NetworkEvent");
    event.addNamedParameter("event", "stopFetching");
    sendEventToApp(event);
}

void KestrixAgentPeer::forgetFetching() {
    // Reading the flag before reset lets setFetchingChanged tell the windows that fetching ended,
    // if it was on.
    const bool was = myState.isFetching();
    myState.reset();
    setFetchingChanged(was);
}

void KestrixAgentPeer::stopManualQueue() {
    sendTextToApp(LinkCodes::StopQueue, {});
}

void KestrixAgentPeer::testSpamvertisedFilters() {
    const OVModelPtr settings = OVModelGlobals::model("Settings");
    const std::string domain =
        settings ? settings->value(std::string(SettingsKeys::RemoteFilterTestDomain)).toString()
                 : "";
    // An empty or missing setting raises a warning and sends nothing to the agent.
    if (domain.empty())
        raise("No test domain is set for the remote filter.", OVException::Warning);
    sendTextToApp(LinkCodes::TestDomain, domain);
}

void KestrixAgentPeer::TestAccount(std::int64_t accountID) {
    sendTextToApp(LinkCodes::TestAccount, std::to_string(accountID));
}

void KestrixAgentPeer::quit() {
    // The agent is ended through the locator, not by a message over this connection.
    myLocator.killAgent();
}

void KestrixAgentPeer::sendTextToApp(int code, const std::string& text) {
    sendEventToApp(LinkCodes::textEvent(code, text));
}

// The record object cannot travel: the agent gets its id.
void KestrixAgentPeer::handleLocalEvent(OVEvent& event, OVBroadcasterInterface* /*broadcaster*/) {
    // Only "RecordAdded" is changed; the id is added beside the record, which stays in the event.
    if (!is(event.name(), "RecordAdded"))
        return;
    // An event without a record object gets no id.
    if (const auto record = event.getNamedParameter("record").toObject<OVRecord>())
        event.addNamedParameter("recordID", record->id());
}

void KestrixAgentPeer::OnListenerAdded(OVListenerInterface* listener) {
    // A listener that joins mid-fetch learns the current state at once, in an event addressed to
    // it.
    auto status = std::make_shared<OVEvent>("currentStatus");
    status->addNamedParameter("IsFetching", isFetching());
    OVEventGlobals::broadcastEvent(this, status, listener);
}

void KestrixAgentPeer::handleRemoteEvent(const OVRemoteEventPtr& event, OVRemoteApp* /*app*/) {
    const std::string& name = event->name();
    // Taken before dispatch so the single setFetchingChanged call at the end compares before and
    // after for every event; unknown names change nothing.
    const bool wasFetching = myState.isFetching();
    if (is(name, "fetchStarted")) {
        myState.handle(*event);
    } else if (is(name, "fetchStopped")) {
        fetchStopped(*event);
    } else if (is(name, "smtpSendError")) {
        reportSMTPError(*event);
    } else if (is(name, "AccountRecordsChanged")) {
        reloadModel("Accounts");
    } else if (is(name, "SMTPAccountRecordsChanged")) {
        reloadModel("OutAccounts");
    } else if (is(name, "AgentPathAndVersion")) {
        gotAgentPathAndVersion(event->getNamedParameter("path").toString(),
                               event->getNamedParameter("version").toString());
    } else if (is(name, "SendTextToApp")) {
        handleRemoteMessage(*event);
    }
    setFetchingChanged(wasFetching);
}

void KestrixAgentPeer::fetchStopped(const OVEvent& event) {
    myState.handle(event);
    // Only a stop carrying "haserror" is reported, and its "recordID" is passed on as the account
    // id.
    if (event.getNamedParameter("haserror").toBool())
        reportError(event.getNamedParameter("recordID").toInt64(),
                    event.getNamedParameter("errornumber").toInt(),
                    event.getNamedParameter("errormessage").toString(),
                    event.getNamedParameter("userInitiated").toBool());
}

void KestrixAgentPeer::reportError(std::int64_t accountID, int number, const std::string& message,
                                   bool userInitiated) {
    // The window appears only for a fetch the user started and only when the hook is set; the log
    // entry is written in every case.
    if (userInitiated && myLocator.hooks().showFetchError)
        myLocator.hooks().showFetchError(accountID, number, message);
    OVLog::AddLogEntry("Error while fetching from " + accountDescription(accountID) + ": " +
                           std::to_string(number) + " " + message,
                       OVException::Status);
}

void KestrixAgentPeer::reportSMTPError(const OVEvent& event) {
    // Without "haserror" the hook still runs, with number 0 and an empty message.
    const bool failed = event.getNamedParameter("haserror").toBool();
    if (myLocator.hooks().showSendError)
        myLocator.hooks().showSendError(event.getNamedParameter("recordID").toInt64(),
                                        failed ? event.getNamedParameter("errornumber").toInt() : 0,
                                        failed ? event.getNamedParameter("errormessage").toString()
                                               : std::string());
}

void KestrixAgentPeer::reloadModel(const char* name) {
    const OVModelPtr model = OVModelGlobals::model(name);
    if (!model)
        return;
    // Reloading before the broadcast lets listeners read the agent's changes when
    // "AgentChangedAccountRecords" arrives.
    model->loadAllValues();
    model->broadcast(std::make_shared<OVEvent>("AgentChangedAccountRecords"));
}

void KestrixAgentPeer::gotAgentPathAndVersion(const std::string& path, const std::string& version) {
    try {
        // On Replace the raise below leaves this report through the catch, so myAccepted stays
        // false and no model is forwarded until a later report is accepted.
        if (myLocator.match().judge(path, version) == AgentMatch::Verdict::Replace) {
            myLocator.replaceAgent();
            raise("There was an old version of Kestrix Agent running. I have quit the old "
                  "version and am trying to launch the newest version.",
                  OVException::Warning);
        }
        // Later accepted reports do not subscribe to the models a second time.
        if (myAccepted)
            return;
        myAccepted = true;
        for (const char* name : kSharedModels) {
            if (const OVModelPtr model = OVModelGlobals::model(name))
                OVEventGlobals::ListenTo(this, model.get());
        }
    } catch (...) {
        // Errors, the replacement notice included, go to the log handler instead of out of the
        // event dispatch.
        OVLog::process(std::current_exception(), "KestrixAgent.gotVersion " + version, false);
    }
}

void KestrixAgentPeer::handleRemoteMessage(const OVEvent& event) {
    const int code = event.getNamedParameter("code").toInt();
    const std::string text = event.getNamedParameter("text").toString();
    switch (code) {
    case LinkCodes::ListUpdated:
        broadcastLocal("UpdateList");
        break;
    case LinkCodes::DomainListed:
    case LinkCodes::DomainNotListed:
    case LinkCodes::NoRemoteFilter: {
        OVDictionary result;
        result.setValue("domain", text);
        // DomainListed gives result true; NoRemoteFilter gives error true and result false;
        // DomainNotListed gives both false.
        result.setValue("result", code == LinkCodes::DomainListed);
        result.setValue("error", code == LinkCodes::NoRemoteFilter);
        broadcastLocal("SpamvertisedResult", std::move(result));
        break;
    }
    case LinkCodes::SendersUpdated:
        broadcastLocal("UpdateSendersList");
        break;
    case LinkCodes::AgentPath:
        // This code carries no version, so an empty version is judged against this desktop's.
        gotAgentPathAndVersion(text, {});
        break;
    // Other codes are ignored.
    default:
        break;
    }
}

void KestrixAgentPeer::broadcastLocal(const std::string& name, OVDictionary parameters) {
    auto event = std::make_shared<OVEvent>(name);
    // The given parameters replace the event's named parameters as a whole.
    event->namedParameters() = std::move(parameters);
    OVEventGlobals::broadcastEvent(this, event);
}

void KestrixAgentPeer::setFetchingChanged(bool wasFetching) {
    // Fires only on a real change: a stop event while already idle calls no hook.
    if (wasFetching != myState.isFetching() && myLocator.hooks().fetchingChanged)
        myLocator.hooks().fetchingChanged(myState.isFetching());
}
