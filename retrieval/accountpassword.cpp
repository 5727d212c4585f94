/*
 * Keeps one account's password in the keychain, holding it in memory under a lock while the key is
 * incomplete; flush is the step that moves a held password into the keychain once the key is
 * filled in.
 */
#include "retrieval/accountpassword.h"

#include "retrieval/password.h"

bool AccountPassword::Key::complete() const {
    return !username.empty() && !server.empty() && !protocol.empty();
}

std::string AccountPassword::read(const Key& key) {
    if (!key.complete()) {
        std::lock_guard guard(myLock);
        return myPending;
    }
    return OVPassword(key.username, key.server, key.protocol).Password();
}

void AccountPassword::write(const Key& key, std::string password) {
    if (!key.complete()) {
        std::lock_guard guard(myLock);
        myPending = std::move(password);
        return;
    }
    {
        std::lock_guard guard(myLock);
        // Cleared so that an older held password cannot later be flushed over this one.
        myPending.clear();
    }
    OVPassword(key.username, key.server, key.protocol).setPassword(std::move(password));
}

void AccountPassword::flush(const Key& key) {
    if (!key.complete())
        return;
    std::string pending;
    {
        std::lock_guard guard(myLock);
        std::swap(pending, myPending);
    }
    if (!pending.empty())
        OVPassword(key.username, key.server, key.protocol).setPassword(std::move(pending));
}
