#include "agent/mailservices.h"

#include "localmail/accountfetch.h"
#include "localmail/pop3listener.h"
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
    return listener.listen(port) ? std::string() : listener.errorString().toStdString();
}
