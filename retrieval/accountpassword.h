// Retrieval layer: the password of one mail account, as both account records keep it.
//
// The secret lives in the system keychain only, under the account's user name, server and
// protocol; the record's "password" column is always written empty. Every read and write asks
// the keychain afresh with the record's current key, so that the two programs, which edit and
// read the same accounts at once, never act on a stale copy.
//
// A password written while the key is still incomplete (an editor that sets the password before
// the server) is held in memory until the record is saved with a complete key; only then does
// it reach the keychain. Without a keychain nothing is kept and OVPassword logs why.
#pragma once

#include <mutex>
#include <string>

class AccountPassword {
public:
    struct Key {
        std::string username;
        std::string server;
        std::string protocol; // "pop3", "imap" or "smtp"
        [[nodiscard]] bool complete() const;
    };

    // The keychain's password for the key; the held one while the key is incomplete.
    [[nodiscard]] std::string read(const Key& key);
    // Saves the password under the key, or holds it until the key is complete.
    void write(const Key& key, std::string password);
    // Saves a held password once its key is complete.
    void flush(const Key& key);

private:
    std::mutex myLock; // guards myPending
    std::string myPending;
};
