#include "localmail/accountfetch.h"

#include "retrieval/accounts.h"
#include "retrieval/mainthreadcalls.h"

KXAccountProxyFetch::~KXAccountProxyFetch() {
    OVEventGlobals::stopListening(this);
}

bool KXAccountProxyFetch::isFetching(const AccountRecordPtr& account) {
    return account && account->isFetching();
}

void KXAccountProxyFetch::fetch(const AccountRecordPtr& account,
                                std::optional<std::string> password, Listener listener) {
    if (!account || password) {
        listener(Event::LogOnRefused);
        listener(Event::Stopped);
        return;
    }
    OVMainThreadCalls::instance().post(
        [weak = weak_from_this(), account, listener = std::move(listener)]() mutable {
            if (const auto self = weak.lock())
                self->startOnMainThread(account, std::move(listener));
            else
                listener(Event::Stopped);
        });
}

void KXAccountProxyFetch::startOnMainThread(const AccountRecordPtr& account, Listener listener) {
    // The stored password is the one the e-mail program gave: the log-on is the account's own.
    listener(Event::LoggedOn);
    auto [entry, added] = myWaiting.try_emplace(account.get(), Waiting{account, {}});
    entry->second.listeners.push_back(std::move(listener));
    if (added)
        OVEventGlobals::ListenTo(this, account.get());
    account->FetchStart();
}

void KXAccountProxyFetch::deleteNow(const AccountRecordPtr& account,
                                    const std::vector<std::string>& uids) {
    if (!account)
        return;
    OVMainThreadCalls::instance().post([account, uids] {
        for (const std::string& uid : uids)
            account->DeleteMessage(uid);
    });
}

void KXAccountProxyFetch::handleOVEvent(const OVEventPtr& event,
                                        OVBroadcasterInterface* broadcaster) {
    if (event->name() != "fetchStopped" || event->hasNamedParameter("hasError"))
        return;
    const auto entry = myWaiting.find(broadcaster);
    if (entry == myWaiting.end())
        return;
    const std::vector<Listener> listeners = std::move(entry->second.listeners);
    myWaiting.erase(entry);
    for (const Listener& listener : listeners)
        listener(Event::Stopped);
}
