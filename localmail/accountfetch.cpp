/*
 * Lets log-ins of the local POP3 server start or join an account's fetch from their own threads,
 * and tells them when it ends. fetch posts the work to the main thread. There startOnMainThread
 * either joins the running fetch or starts one with the given password. follow then files the
 * listener in myWaiting, keyed by the account's broadcaster pointer, and subscribes to that
 * account once. handleOVEvent takes the closing "fetchStopped", drops the entry and sends Stopped
 * to every listener filed under it.
 */
#include "localmail/accountfetch.h"

#include "retrieval/accounts.h"
#include "retrieval/mainthreadcalls.h"

KXAccountProxyFetch::~KXAccountProxyFetch() {
    // Unsubscribes from every account, so no event reaches handleOVEvent once the object is gone.
    OVEventGlobals::stopListening(this);
}

bool KXAccountProxyFetch::isFetching(const AccountRecordPtr& account) {
    return account && account->isFetching();
}

void KXAccountProxyFetch::fetch(const AccountRecordPtr& account,
                                std::optional<std::string> password, Listener listener) {
    // Without an account the listener hears a refusal and then the stop at once, on the calling
    // thread, so its waiter ends without the main thread.
    if (!account) {
        listener(Event::LogOnRefused);
        listener(Event::Stopped);
        return;
    }
    // The task holds only a weak pointer: if the proxy fetch is destroyed before the main thread
    // runs it, the listener still hears Stopped rather than nothing.
    OVMainThreadCalls::instance().post([weak = weak_from_this(), account,
                                        password = std::move(password),
                                        listener = std::move(listener)]() mutable {
        if (const auto self = weak.lock())
            self->startOnMainThread(account, std::move(password), std::move(listener));
        else
            listener(Event::Stopped);
    });
}

void KXAccountProxyFetch::startOnMainThread(const AccountRecordPtr& account,
                                            std::optional<std::string> password,
                                            Listener listener) {
    if (!password) {
        // The stored password is the one the e-mail program gave: the log-on is the account's
        // own.
        listener(Event::LoggedOn);
        // follow runs before FetchStart, so the listener is filed by the time this fetch can
        // report its stop.
        follow(account, listener);
        account->FetchStart();
        return;
    }
    // A fetch under way logs on with a password of its own: this one cannot be checked.
    if (!account->FetchStartWithPassword(std::move(*password),
                                         [listener] { listener(Event::LoggedOn); })) {
        listener(Event::LogOnRefused);
        listener(Event::Stopped);
        return;
    }
    // The account's events reach the main thread after this call: none is missed.
    follow(account, std::move(listener));
}

void KXAccountProxyFetch::follow(const AccountRecordPtr& account, Listener listener) {
    // try_emplace makes an entry only for an account's first listener; later listeners join its
    // list, and ListenTo runs once per entry. The entry's AccountRecordPtr keeps the account alive
    // while its raw pointer is the key.
    auto [entry, added] = myWaiting.try_emplace(account.get(), Waiting{account, {}});
    entry->second.listeners.push_back(std::move(listener));
    if (added)
        OVEventGlobals::ListenTo(this, account.get());
}

void KXAccountProxyFetch::deleteNow(const AccountRecordPtr& account,
                                    const std::vector<std::string>& uids) {
    if (!account)
        return;
    // The account and UIDs are captured by value so they outlive the caller; the deletions run in
    // list order on the main thread.
    OVMainThreadCalls::instance().post([account, uids] {
        for (const std::string& uid : uids)
            account->DeleteMessage(uid);
    });
}

void KXAccountProxyFetch::handleOVEvent(const OVEventPtr& event,
                                        OVBroadcasterInterface* broadcaster) {
    // Only the closing stop counts: a "fetchStopped" with "hasError", or any other event, leaves
    // the waiting entry in place.
    if (event->name() != "fetchStopped" || event->hasNamedParameter("hasError"))
        return;
    const auto entry = myWaiting.find(broadcaster);
    if (entry == myWaiting.end())
        return;
    // The listeners are moved out and the entry erased before any is called, so a listener that
    // starts a new fetch on the same account gets a fresh entry instead of changing this one.
    const std::vector<Listener> listeners = std::move(entry->second.listeners);
    myWaiting.erase(entry);
    for (const Listener& listener : listeners)
        listener(Event::Stopped);
}
