/*
 * Binds the agent's fetching, local-mail and accounts seams to the account watcher singleton and
 * the POP3 listener. WatcherFetcher forwards each call to AccountWatcher::main(). POPLocalMail
 * installs an account-backed fetch on the listener when it is built, and returns a listen failure
 * as text. WatcherAccounts reads the accounts model afresh on each query, and listens to the
 * watcher for its whole life. From the watcher's events it keeps a per-account last-fetch status,
 * which statuses() merges with each account's live fetching flag.
 */
#include "agent/mailservices.h"

#include "localmail/accountfetch.h"
#include "localmail/pop3listener.h"
#include "retrieval/accountmodels.h"
#include "retrieval/accounts.h"
#include "retrieval/accountwatcher.h"

void WatcherFetcher::startFetchingAll(bool userInitiated) {
    AccountWatcher::main().startFetchingAll(userInitiated);
}

void WatcherFetcher::stopFetchingAll() {
    AccountWatcher::main().stopFetchingAll();
}

bool WatcherFetcher::isFetching() const {
    return AccountWatcher::main().NumberOfAccountsFetching() > 0;
}

POPLocalMail::POPLocalMail() {
    ProxyGlobals::pop().setFetch(std::make_shared<KXAccountProxyFetch>());
}

std::string POPLocalMail::listen(std::uint16_t port) {
    KXPOPClientListener& listener = ProxyGlobals::pop();
    // An empty string means the listener is up; otherwise the listener's own error text is
    // returned.
    return listener.listen(port) ? std::string() : listener.errorString().toStdString();
}

namespace {

// Every account, in the order of the accounts' table.
std::vector<std::shared_ptr<AccountRecordFetchable>> allAccounts() {
    // Entries that do not convert to AccountRecordFetchable are skipped. A missing accounts model
    // yields an empty list, so every query then finds nothing.
    std::vector<std::shared_ptr<AccountRecordFetchable>> accounts;
    if (const OVModelPtr model = AccountModels::accountsModel())
        for (const auto& [key, value] : model->data())
            if (auto account = value.toObject<AccountRecordFetchable>())
                accounts.push_back(std::move(account));
    return accounts;
}

} // namespace

WatcherAccounts::WatcherAccounts() {
    // The status map collects events only from construction to destruction of this object.
    OVEventGlobals::ListenTo(this, &AccountWatcher::main());
}

WatcherAccounts::~WatcherAccounts() {
    OVEventGlobals::stopListening(this);
}

OVBroadcasterInterface* WatcherAccounts::broadcaster() {
    return &AccountWatcher::main();
}

std::vector<std::int64_t> WatcherAccounts::fetchingAccounts() const {
    std::vector<std::int64_t> fetching;
    for (const auto& account : allAccounts())
        if (account->isFetching())
            fetching.push_back(account->accountID());
    return fetching;
}

AgentAccounts::TestStart WatcherAccounts::test(std::int64_t accountID) {
    // The first account with a matching id decides. A fetching account is refused as Busy rather
    // than tested.
    for (const auto& account : allAccounts()) {
        if (account->accountID() != accountID)
            continue;
        if (account->isFetching())
            return TestStart::Busy;
        account->Test();
        return TestStart::Started;
    }
    return TestStart::NoSuchAccount;
}

std::vector<AgentAccounts::Status> WatcherAccounts::statuses() const {
    std::vector<Status> statuses;
    for (const auto& account : allAccounts()) {
        const auto last = myLastFetches.find(account->accountID());
        // An account the watcher has not reported on gets a default Status. The id and the
        // fetching flag always come from the live account, not from remembered events.
        Status status = last == myLastFetches.end() ? Status{} : last->second;
        status.recordID = account->accountID();
        status.fetching = account->isFetching();
        statuses.push_back(std::move(status));
    }
    return statuses;
}

// A fetch starts clean; a stop with an error comes first and carries it; the closing stop dates
// the fetch. A connection test runs as a session too, between "TestStarted" and its closing stop;
// it reports its result on its own and is not a fetch, so its starts and stops leave the last
// fetch's state as it was.
void WatcherAccounts::handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface*) {
    const std::int64_t accountID = event->getNamedParameter("recordID").toInt64();
    if (event->name() == "TestStarted") {
        myTesting.insert(accountID);
        return;
    }
    const bool started = event->name() == "fetchStarted";
    if (!started && event->name() != "fetchStopped")
        return;
    // For example, the sequence TestStarted, an error stop, then a plain stop: the plain stop ends
    // the test, and no Status changes.
    if (myTesting.contains(accountID)) {
        if (!started && !event->hasNamedParameter("hasError"))
            myTesting.erase(accountID);
        return;
    }
    Status& status = myLastFetches[accountID];
    // A start and an error stop both overwrite the three error fields from the event. A closing
    // stop leaves those fields alone and only sets lastFetch, so an error reported just before the
    // closing stop survives it.
    if (started || event->hasNamedParameter("hasError")) {
        status.hasError = event->getNamedParameter("haserror").toBool();
        status.errorNumber = event->getNamedParameter("errornumber").toInt();
        status.errorMessage = event->getNamedParameter("errormessage").toString();
    } else {
        status.lastFetch = OVDate();
    }
}
