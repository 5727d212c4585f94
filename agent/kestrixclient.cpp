/*
 * Implements the agent's side of one connected program. welcome() subscribes the client to the
 * account watcher, replays the fetches already running and sends the agent's path and version.
 * handleRemoteEvent() then dispatches each incoming event by name to fetching, record reloads,
 * message codes or a status reply. Settings rows get their own reload, so that a changed value is
 * broadcast as ModelKeyChanged and a filter-schedule key reconfigures the filterer. The domain
 * test's answer returns through a closure holding only a weak reference, so a client gone by then
 * gets nothing.
 */
#include "agent/kestrixclient.h"

#include "agent/agentmodule.h"
#include "agent/clientcommands.h"
#include "agent/clientlinks.h"
#include "core/asciicase.h"
#include "core/log.h"
#include "filter/filteringqueue.h"
#include "filter/spamvertised.h"
#include "link/linkcodes.h"
#include "model/settings.h"
#include "persistence/model.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <array>
#include <optional>

namespace {

// The settings whose reload makes recordChanged reconfigure the filter schedule: the on/off flag,
// the period count and its unit.
constexpr std::array kFilterScheduleKeys{SettingsKeys::AutoFilter, SettingsKeys::AutoFilterPeriod,
                                         SettingsKeys::AutoFilterUnits};

// Every event-name dispatch in this file goes through this helper rather than through ==.
bool is(const std::string& name, std::string_view expected) {
    return OVAsciiCase::equal(name, expected);
}

// The agent's own program file; empty when it cannot be read.
std::string ownPath() {
    // canonicalFilePath resolves symbolic links, so the program is told the real location of the
    // agent's file.
    return QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath().toStdString();
}

// Looks only in the cache and never loads, so null means nothing is cached under that key right
// now. The settings cache holds a record under its id and under its setting key, and either can be
// passed here.
SettingRecordPtr cachedSetting(SettingsDBModel& settings, const OVVariant& key) {
    return settings.isCached(key) ? settings.OVModel::value(key).toObject<SettingRecord>()
                                  : nullptr;
}

// Reloads the setting with the record id. Its key's cache follows, and a changed value is
// announced as "ModelKeyChanged" (a value the agent had not read counts as changed). Returns the
// setting's key, or nothing when the row is gone.
std::optional<std::string> reloadSetting(SettingsDBModel& settings, std::int64_t id) {
    // The old value is taken before reload(), because the reload rereads this same record object.
    SettingRecordPtr before = cachedSetting(settings, id);
    const std::optional<std::string> oldValue =
        before ? std::optional(before->SettingValue().toString()) : std::nullopt;
    // The model's own reload keeps a cached setting as it was: the record reads its row again.
    if (before)
        before->reload();
    else
        settings.loadValue(id);
    // A null here is the row-gone case: no event is sent and no key is returned.
    const SettingRecordPtr after = cachedSetting(settings, id);
    if (!after)
        return std::nullopt;
    const std::string key = after->SettingKey();
    std::optional<std::string> previous = oldValue;
    // A setting not yet cached by id may still be cached under its key from an earlier read, and
    // that value then counts as the old one. Rereading an unchanged setting this way sends no
    // event. With neither entry present, previous stays empty and any value counts as changed.
    if (!previous) {
        if (const SettingRecordPtr byKey = cachedSetting(settings, key))
            previous = byKey->SettingValue().toString();
    }
    // The key entry now points at the freshly read record, so look-ups by key and by id reach the
    // same object.
    settings.cacheValue(key, after);
    const OVVariant value = after->SettingValue();
    // Old and new values are compared as text, so only a change in their string form is broadcast.
    if (previous != value.toString()) {
        auto event = std::make_shared<OVEvent>("ModelKeyChanged");
        event->addNamedParameter("key", key);
        event->addNamedParameter("value", value);
        settings.broadcast(event);
    }
    return key;
}

// The key is removed first, because it can only be learned from the record cached under the id.
// The id entry is removed even when nothing was cached.
void forgetSetting(SettingsDBModel& settings, std::int64_t id) {
    if (const SettingRecordPtr record = cachedSetting(settings, id))
        settings.uncacheValue(record->SettingKey());
    settings.uncacheValue(id);
}

// Reads the record's row again. A record new to this program is announced by its model as one
// made here would be, so that the model's listeners (the account watcher, which must hear the
// new account's fetches) take it up.
void loadRecord(OVModel& model, std::int64_t id) {
    // Whether the id was cached before the load decides the case. Only an id absent before and
    // present after the load gets a RecordAdded broadcast; a known record is only refreshed.
    const bool known = model.isCached(id);
    model.loadValue(id);
    if (known || !model.isCached(id))
        return;
    auto added = std::make_shared<OVEvent>("RecordAdded");
    added->addNamedParameter("record", model.value(id));
    model.broadcast(added);
}

// The failure reply of an account test. recordID is left out when the text named no single
// account.
OVRemoteEvent testFailed(std::optional<std::int64_t> id, const std::string& message) {
    OVRemoteEvent event("TestResultReceived");
    if (id)
        event.addNamedParameter("recordID", *id);
    event.addNamedParameter("success", false);
    event.addNamedParameter("errorMessage", message);
    return event;
}

} // namespace

KestrixClient::KestrixClient(std::string name, AgentModule& module)
    : OVRAIPCApp(std::move(name)), myModule(module) {}

// The inner handler keeps a failure in listening from stopping the path-and-version announcement;
// the outer one catches what announce() lets out.
void KestrixClient::welcome() {
    try {
        try {
            listenToAccounts();
        } catch (...) {
            OVLog::process(std::current_exception(), "ClientLocator.AppAdded.Listening", false);
        }
        announce();
    } catch (...) {
        OVLog::process(std::current_exception(), "ClientLocator.AppAdded", false);
    }
}

// Without an accounts service the client hears no account events and gets no replayed starts.
void KestrixClient::listenToAccounts() {
    AgentAccounts* accounts = myModule.accounts();
    if (!accounts)
        return;
    OVBroadcasterInterface* watcher = accounts->broadcaster();
    OVEventGlobals::ListenTo(this, watcher);
    // It missed the start of the fetches under way.
    for (const std::int64_t id : accounts->fetchingAccounts()) {
        // One fetchStarted for each account that fetchingAccounts() reports; an agent with no
        // running fetch sends none.
        OVRemoteEvent started("fetchStarted");
        started.addNamedParameter("recordID", id);
        started.addNamedParameter("broadcaster", watcher->getBroadcasterName());
        sendEventToApp(started);
    }
}

void KestrixClient::announce() {
    std::string path;
    try {
        // A failure to find the program file is logged, and the announcement still goes out with
        // an empty path.
        path = ownPath();
    } catch (...) {
        OVLog::process(std::current_exception(), "ClientLocator.AppAdded", false);
    }
    OVLog::AddDebugEntry("Connecting to the desktop. I am at " + path);
    OVRemoteEvent event("AgentPathAndVersion");
    event.addNamedParameter("path", path);
    // The build's KESTRIX_VERSION, the same value main() gives the application.
    event.addNamedParameter("version", KESTRIX_VERSION);
    sendEventToApp(event);
}

void KestrixClient::sendTextToApp(int code, const std::string& text) {
    // Replies of the domain test and the refusals of StopQueue-free message codes go out through
    // this one event builder.
    sendEventToApp(LinkCodes::textEvent(code, text));
}

void KestrixClient::handleRemoteEvent(const OVRemoteEventPtr& event, OVRemoteApp* /*app*/) {
    // A command that fails is logged; the link and the next command go on.
    try {
        const std::string& name = event->name();
        // Fetching turns on only for the exact text startFetching; any other value, or none, stops
        // it. The second argument true marks a request from the program, where the schedule passes
        // false.
        if (is(name, "NetworkEvent"))
            myModule.startFetching(event->getNamedParameter("event").toString() == "startFetching",
                                   true);
        else if (is(name, "RecordAdded") || is(name, "RecordChanged") || is(name, "RecordDeleted"))
            recordChanged(event->getNamedParameter("recordID").toInt64(),
                          event->getNamedParameter("broadcaster").toString(), name);
        else if (is(name, "SendTextToApp"))
            handleRemoteMessage(*event);
        else if (is(name, "StatusRequest"))
            sendStatus();
    } catch (...) {
        OVLog::process(std::current_exception(), "KestrixClient.handleRemoteEvent", false);
    }
}

void KestrixClient::handleRemoteMessage(const OVEvent& event) {
    // The code arrives as a 64-bit integer and is narrowed to int before it is matched against the
    // LinkCodes values and ranges.
    const auto code = static_cast<int>(event.getNamedParameter("code").toInt64());
    const std::string text = event.getNamedParameter("text").toString();
    if (code == LinkCodes::StopQueue)
        OVLog::AddDebugEntry("Stopping the queue doesn't work yet.");
    else if (code >= LinkCodes::FirstMessageCommand && code <= LinkCodes::LastMessageCommand)
        ClientCommands::processMessages(code, text, myModule.clientLinksHandle(),
                                        myModule.reporting(),
                                        event.getNamedParameter("requestID").toString());
    else if (code == LinkCodes::TestDomain)
        testDomain(text);
    else if (code == LinkCodes::TestAccount)
        testAccount(text);
}

// The look-up waits on the network: it runs on a worker, and the answer comes back here.
void KestrixClient::testDomain(const std::string& domain) {
    // With no remote lookup the desktop is answered at once with NoRemoteFilter, and no background
    // job is started.
    const std::shared_ptr<SpamvertisedLookup> lookup = FilteringObjects::remoteLookup();
    if (!lookup) {
        sendTextToApp(LinkCodes::NoRemoteFilter, domain);
        return;
    }
    myModule.clientLinks().runInBackground(
        [lookup, domain, client = weak_from_this()]() -> std::function<void()> {
            // NoRemoteFilter stays the answer when the look-up throws, so the desktop still gets a
            // reply for the domain.
            int answer = LinkCodes::NoRemoteFilter;
            try {
                answer = lookup->TestDomain(domain) ? LinkCodes::DomainListed
                                                    : LinkCodes::DomainNotListed;
            } catch (...) {
                OVLog::process(std::current_exception(), "KestrixClient.testDomain", false);
            }
            return [client, answer, domain] {
                if (const auto alive = client.lock())
                    alive->sendTextToApp(answer, domain);
            };
        });
}

void KestrixClient::testAccount(const std::string& text) {
    const std::vector<std::int64_t> ids = ClientCommands::messageIDs(text);
    // The text counts as an account number only when it yields one id whose decimal form is the
    // whole text. For example, "12" gives 12, while "012" or "12 13" give no id, and the test
    // fails as NoSuchAccount.
    const std::optional<std::int64_t> id = ids.size() == 1 && std::to_string(ids.front()) == text
                                               ? std::optional(ids.front())
                                               : std::nullopt;
    AgentAccounts* accounts = myModule.accounts();
    // A missing id and a missing accounts service both read as NoSuchAccount.
    const AgentAccounts::TestStart start =
        id && accounts ? accounts->test(*id) : AgentAccounts::TestStart::NoSuchAccount;
    // Only the two refusals are answered here; a test that started sends no reply from this
    // method.
    if (start == AgentAccounts::TestStart::NoSuchAccount)
        sendEventToApp(testFailed(id, "There is no account with this number."));
    else if (start == AgentAccounts::TestStart::Busy)
        sendEventToApp(testFailed(
            id, "The account is collecting mail now. Test it again when it has finished."));
}

void KestrixClient::recordChanged(std::int64_t id, const std::string& modelName,
                                  const std::string& eventName) {
    OVLog::AddDebugEntry(eventName + " record ID " + std::to_string(id) + " for " + modelName);
    // The model is found in the global registry by the broadcaster name the event carried.
    const OVModelPtr model = OVModelGlobals::model(modelName);
    if (!model) {
        OVLog::AddLogEntry("I don't know any model called " + modelName, OVException::Warning);
        return;
    }
    const bool deleted = is(eventName, "RecordDeleted");
    // Settings take their own path because their cache is keyed both by id and by setting key, and
    // their changes must be announced. Other models only drop or reload the id.
    const auto settings = std::dynamic_pointer_cast<SettingsDBModel>(model);
    if (!settings) {
        if (deleted)
            model->uncacheValue(id);
        else
            loadRecord(*model, id);
        return;
    }
    if (deleted) {
        forgetSetting(*settings, id);
        return;
    }
    const std::optional<std::string> key = reloadSetting(*settings, id);
    // Keys are matched here with ==, not with is().
    if (key && std::find_if(kFilterScheduleKeys.begin(), kFilterScheduleKeys.end(),
                            [&key](const char* scheduleKey) { return *key == scheduleKey; }) !=
                   kFilterScheduleKeys.end())
        myModule.schedules().filterer().configure();
}

void KestrixClient::sendStatus() {
    // Without an accounts service only StatusComplete is sent, so the program's request still gets
    // its closing event.
    if (AgentAccounts* accounts = myModule.accounts()) {
        for (const AgentAccounts::Status& status : accounts->statuses()) {
            OVRemoteEvent event("AccountStatus");
            event.addNamedParameter("recordID", status.recordID);
            event.addNamedParameter("fetching", status.fetching);
            // An account with no recorded fetch sends an empty lastFetch rather than a date.
            event.addNamedParameter("lastFetch",
                                    status.lastFetch ? status.lastFetch->sqlDateTime() : "");
            event.addNamedParameter("haserror", status.hasError);
            event.addNamedParameter("errornumber", status.errorNumber);
            event.addNamedParameter("errormessage", status.errorMessage);
            sendEventToApp(event);
        }
    }
    // Sent after every AccountStatus event, to mark the end of the reply.
    sendEventToApp(OVRemoteEvent("StatusComplete"));
}
