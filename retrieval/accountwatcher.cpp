/*
 * Watches the incoming and outgoing account models and every account record in them, and
 * rebroadcasts their events as the watcher's own. The constructor subscribes to both models and to
 * each record already present, and a later RecordAdded subscribes the new record too. In
 * handleAccountEvent, fetchStarted raises the fetching count and switches the schedules off, and
 * fetchStopped lowers it. When the count is zero, cleanupAfterFiltering may call the trigger seam
 * and always switches the schedules back on. Both seams sit in one program-wide slot under a mutex
 * and are read as a copy at each use, so setSeams may come at any time.
 */
#include "retrieval/accountwatcher.h"

#include "core/log.h"
#include "model/coremodels.h"
#include "model/settings.h"
#include "retrieval/accountmodels.h"
#include "retrieval/accounts.h"

#include <mutex>

namespace {

// The program's seams with the mutex that guards them: setSeams writes them and currentSeams reads
// them under the same lock.
struct ProgramSeams {
    std::mutex lock;
    AccountWatcher::Seams seams;
};

// A function-local static, so the slot is built on first use, whatever order static initialisation
// takes.
ProgramSeams& programSeams() {
    static ProgramSeams shared;
    return shared;
}

// Returns a copy, so a seam is called without holding the lock, and a setSeams during that call
// does not touch the copy already taken.
AccountWatcher::Seams currentSeams() {
    ProgramSeams& shared = programSeams();
    std::lock_guard guard(shared.lock);
    return shared.seams;
}

// A copy under another name, for listeners that must not see the sender's event change.
OVEventPtr copyOf(const OVEvent& event, const std::string& name) {
    auto copy = std::make_shared<OVEvent>(name);
    copy->parameters() = event.parameters();
    copy->namedParameters() = event.namedParameters();
    return copy;
}

// Runs one step of the watcher's work; an error is logged at the location and goes no further.
template <typename Step> void guarded(const char* location, Step&& step) {
    try {
        step();
    } catch (const QuittingNow&) {
        throw;
    } catch (...) {
        OVLog::process(std::current_exception(), location, false);
    }
}

} // namespace

// A null model is skipped in listenToAccounts, so the watcher still works with one model or none.
// Broadcasting starts only after both subscriptions are in place.
AccountWatcher::AccountWatcher(OVModelPtr accounts, OVModelPtr outAccounts)
    : myAccounts(std::move(accounts)), myOutAccounts(std::move(outAccounts)) {
    listenToAccounts(myAccounts, false);
    listenToAccounts(myOutAccounts, true);
    OVEventGlobals::startBroadcasting(this);
}

// Unsubscribes from every broadcaster and ends its own broadcasting, so no event reaches a
// destroyed watcher.
AccountWatcher::~AccountWatcher() {
    OVEventGlobals::stopListening(this);
    OVEventGlobals::stopBroadcasting(this, false);
}

AccountWatcher& AccountWatcher::main() {
    static AccountWatcher watcher(AccountModels::accountsModel(),
                                  AccountModels::outgoingAccountsModel());
    return watcher;
}

void AccountWatcher::setSeams(Seams seams) {
    ProgramSeams& shared = programSeams();
    std::lock_guard guard(shared.lock);
    shared.seams = std::move(seams);
}

void AccountWatcher::listenToAccounts(const OVModelPtr& model, bool outgoing) {
    if (!model)
        return;
    OVEventGlobals::ListenTo(this, model.get());
    // Records present now are subscribed here; records added later arrive through RecordAdded in
    // handleModelEvent.
    for (const auto& [key, record] : model->data())
        listenToRecord(record, outgoing);
}

void AccountWatcher::listenToRecord(const OVVariant& record, bool outgoing) {
    // A record that holds no object, or whose object does not broadcast, is skipped without a
    // word.
    auto* broadcaster = dynamic_cast<OVBroadcasterInterface*>(record.toObject().get());
    if (!broadcaster)
        return;
    if (outgoing)
        OVLog::AddDebugEntry("Listening to another OutAccountRecord");
    OVEventGlobals::ListenTo(this, broadcaster);
}

void AccountWatcher::startFetchingAll(bool userInitiated) {
    // Kept for the "userInitiated" parameter that fetchStopped adds to error stops.
    myUserInitiated = userInitiated;
    // With no accounts model the count is 0 and nothing starts.
    const OVDictionary accounts = myAccounts ? myAccounts->data() : OVDictionary();
    OVLog::AddDebugEntry(std::to_string(accounts.count()) + " accounts");
    for (const auto& [key, value] : accounts) {
        const auto account = value.toObject<AccountRecordFetchable>();
        if (!account || !account->enabled())
            continue;
        // Marks that an enabled, unproxied account has fetched. cleanupAfterFiltering triggers the
        // e-mail program only while this is set, and clears it afterwards.
        if (!account->proxied())
            HelperAccountFiltered = true;
        // Each start is guarded, so one account that fails to start is logged and the remaining
        // accounts still start.
        guarded("AccountWatcher.startFetchingAll", [&] { account->FetchStart(); });
    }
}

void AccountWatcher::stopFetchingAll() {
    const OVDictionary accounts = myAccounts ? myAccounts->data() : OVDictionary();
    for (const auto& [key, value] : accounts) {
        const auto account = value.toObject<AccountRecordFetchable>();
        // Only accounts whose session runs are cancelled; their own fetchStopped events lower the
        // count later.
        if (account && account->isFetching())
            account->FetchCancel();
    }
}

void AccountWatcher::handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* broadcaster) {
    // Fetchable accounts send session events. Anything else, such as a model or an outgoing
    // record, sends model events.
    if (auto* account = dynamic_cast<AccountRecordFetchable*>(broadcaster)) {
        handleAccountEvent(event, *account);
        return;
    }
    // An event counts as outgoing when it comes from the outgoing model itself or from an outgoing
    // record.
    const bool outgoing = broadcaster == myOutAccounts.get() ||
                          dynamic_cast<OutAccountRecordCore*>(broadcaster) != nullptr;
    handleModelEvent(event, outgoing);
}

void AccountWatcher::handleAccountEvent(const OVEventPtr& event, AccountRecordFetchable& account) {
    const std::string& name = event->name();
    if (OVAsciiCase::equal(name, "fetchStarted")) {
        // Each fetchStarted adds one, and only a plain fetchStopped takes one away, so each
        // session counts once.
        ++myNumAcctsFetching;
        OVLog::AddDebugEntry(
            "ACCOUNTS: Starting to fetch from " + account.description() +
            ". Number of accounts fetching: " + std::to_string(myNumAcctsFetching));
        // The schedules go off at every start and come back on only when cleanupAfterFiltering
        // runs at a count of zero.
        switchSchedules(false);
        passOn(*event);
    } else if (OVAsciiCase::equal(name, "fetchStopped")) {
        fetchStopped(event, account);
    } else if (OVAsciiCase::equal(name, "dataReceivedChanged")) {
        progress(event, account.accountID(), false);
    } else if (OVAsciiCase::equal(name, "dataMaximumChanged")) {
        progress(event, account.accountID(), true);
    } else {
        passOn(*event);
    }
}

void AccountWatcher::fetchStopped(const OVEventPtr& event, AccountRecordFetchable& account) {
    // Settings are saved at every stop. A failed save is logged, and the stop is still handled.
    guarded("AccountWatcher.handleMFEvent.fetchStopped.try1", [] {
        if (const SettingsDBModelPtr settings = CoreModels::SettingsModel())
            settings->save();
    });
    // A copy, so adding "userInitiated" does not alter the event that the account's other
    // listeners see.
    const OVEventPtr stopped = copyOf(*event, event->name());
    const bool userCancelled = event->getNamedParameter("userCancelled").toBool();
    const bool hasError = event->getNamedParameter("hasError").toBool();
    // An error stop comes before the same session's plain stop, so it does not count down.
    // Example: with one account fetching, the count is 1, its error stop leaves 1 and its plain
    // stop makes 0.
    if (hasError && !userCancelled) {
        stopped->addNamedParameter("userInitiated", myUserInitiated);
    } else if (!userCancelled && myNumAcctsFetching > 0) {
        --myNumAcctsFetching;
        OVLog::AddDebugEntry(
            "ACCOUNTS: Done with " + account.description() +
            ". Number of accounts fetching: " + std::to_string(myNumAcctsFetching));
    }
    // Error and cancel stops reach this too when nothing is fetching. cleanupAfterFiltering then
    // skips the trigger but still switches the schedules on.
    if (myNumAcctsFetching == 0)
        cleanupAfterFiltering(hasError, userCancelled);
    passOn(*stopped);
}

// An account's value is kept until its next positive one; the sum goes to the listeners.
void AccountWatcher::progress(const OVEventPtr& event, std::int64_t account, bool maximum) {
    const char* key = maximum ? "dataMaximum" : "dataReceived";
    const double value = event->getNamedParameter(key).toDouble();
    // Example: accounts 1 and 2 report 300 and 500, and listeners get 800. A later 0 from account
    // 1 is ignored, so 800 stands; a 400 from it then makes 900.
    if (value <= 0)
        return;
    auto& kept = maximum ? myAccountMaxes : myAccountSizes;
    kept[account] = value;
    double sum = 0;
    for (const auto& [id, bytes] : kept)
        sum += maximum ? double(static_cast<std::int64_t>(bytes)) : bytes;
    // The new event carries only the total, not the reporting account's value or id.
    auto total = std::make_shared<OVEvent>(event->name());
    total->addNamedParameter(key, sum);
    passOn(*total);
}

void AccountWatcher::handleModelEvent(const OVEventPtr& event, bool outgoing) {
    const std::string& name = event->name();
    const bool added = OVAsciiCase::equal(name, "RecordAdded");
    if (added || OVAsciiCase::equal(name, "RecordDeleted"))
        OVLog::AddDebugEntry("Listening to another account");
    if (added)
        listenToRecord(event->getNamedParameter("record"), outgoing);
    if (added || OVAsciiCase::equal(name, "RecordDeleted") ||
        OVAsciiCase::equal(name, "RecordChanged")) {
        // Renamed by side, so listeners can tell incoming record changes from outgoing ones.
        passOn(*copyOf(*event, outgoing ? "SMTPAccountRecordsChanged" : "AccountRecordsChanged"));
        return;
    }
    OVLog::AddLogEntry("AccountWatcher.handleMFEvent: Got some other type of event: " + name);
    passOn(*event);
}

void AccountWatcher::cleanupAfterFiltering(bool hasError, bool userCancelled) {
    guarded("AccountWatcher.CleanupAfterFiltering", [&] {
        const SettingsDBModelPtr settings = CoreModels::SettingsModel();
        // The trigger needs a clean end (no error, no cancel), a helper account filtered since the
        // last trigger, and the TriggerClient setting on.
        if (hasError || userCancelled || !HelperAccountFiltered || !settings ||
            !settings->value(std::string(SettingsKeys::TriggerClient)).toBool())
            return;
        const auto trigger = currentSeams().triggerClient;
        if (trigger)
            trigger(settings->value(std::string(SettingsKeys::EmailClientToTrigger)).toString());
        // Cleared even without a trigger seam. A trigger that throws skips this line, so the flag
        // stays set for the next time the count reaches zero.
        HelperAccountFiltered = false;
    });
    // The schedules come back whatever became of the trigger.
    guarded("AccountWatcher.CleanupAfterFiltering", [this] { switchSchedules(true); });
}

void AccountWatcher::switchSchedules(bool on) const {
    // Without a schedules seam nothing is switched.
    if (const auto schedules = currentSeams().schedules)
        schedules(on);
}

void AccountWatcher::passOn(const OVEvent& event) {
    OVEventGlobals::broadcastEvent(this, flatten(event));
}

OVEventPtr AccountWatcher::flatten(const OVEvent& event) {
    // The copy keeps every other parameter; only "Record" and "Error" are replaced.
    const OVEventPtr flat = copyOf(event, event.name());
    // Example: an event whose "Record" has id 12 goes out with recordID 12 and no "Record".
    if (const auto record = event.getNamedParameter("Record").toObject<OVRecord>()) {
        flat->namedParameters().remove("Record");
        flat->addNamedParameter("recordID", record->id());
    }
    // "Error" is removed even when it holds null, so a plain fetchStopped goes out with neither
    // "Error" nor "haserror".
    if (event.hasNamedParameter("Error")) {
        if (const auto error = event.getNamedParameter("Error").toObject<OVException>()) {
            const auto account = std::dynamic_pointer_cast<AccountError>(error);
            flat->addNamedParameter("haserror", true);
            flat->addNamedParameter("errormessage", error->message());
            // An error that is not an AccountError gets errornumber 0.
            flat->addNamedParameter("errornumber", account ? account->errorNumber() : 0);
        }
        flat->namedParameters().remove("Error");
    }
    return flat;
}
