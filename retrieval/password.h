// Retrieval layer: the keychain entry that holds one account's password.
//
// The item is the keychain's entry for (protocol, account name, server), under the service
// "Kestrix". Reading the password asks the keychain every time; writing it replaces the item.
// A password is never kept anywhere else: without a keychain it is held in memory only, reading
// gives the empty text, and the log says once that a keyring is needed.
//
// Keychain errors never raise: a failed read gives the empty text and IsInKeychain false, a
// failed write IsInKeychain false. An object has no lock of its own and is used from one thread
// at a time; any thread may be that one.
#pragma once

#include "core/variant.h"

#include <QString>
#include <optional>
#include <string>

class OVPassword {
public:
    OVPassword() = default;
    OVPassword(std::string username, std::string server, std::string protocol);

    // The keychain's password for this entry; empty when there is none or no keychain.
    [[nodiscard]] std::string Password();
    // Keeps the password and saves it into the keychain.
    void setPassword(std::string password);

    // The three parts of the entry's key. Setting one to a value that differs other than in
    // letter case moves a saved password to the new key.
    [[nodiscard]] const std::string& Username() const { return myUsername; }
    void setUsername(std::string username);
    [[nodiscard]] const std::string& Server() const { return myServer; }
    void setServer(std::string server);
    // "pop3", "imap" or "smtp".
    [[nodiscard]] const std::string& Protocol() const { return myProtocol; }
    void setProtocol(std::string protocol);

    // Whether a keychain answers at all (asked anew on every call).
    [[nodiscard]] bool KeychainAvailable() const;
    // Null while unknown (after construction and after a change of the key); true or false
    // after the last read or write.
    [[nodiscard]] const OVVariant& IsInKeychain() const { return myIsInKeychain; }

    // The keychain answers and the key is complete; writing also needs a password.
    [[nodiscard]] bool canReadFromKeychain() const;
    [[nodiscard]] bool CanWriteToKeychain() const;
    // Writes the held password under the current key; when the password was last found or
    // saved under another key, that item is deleted once the new one is written.
    void saveToKeychain();
    // Deletes the entry's item (when an account goes away); the held password is forgotten.
    void removeFromKeychain();

    // The key of the keychain item: protocol "://" account name "@" server, lower case, with
    // the account name and server percent-encoded so that no two entries share a key.
    [[nodiscard]] QString keychainKey() const;

private:
    [[nodiscard]] bool hasCompleteKey() const;
    void changeKeyPart(std::string& part, std::string value);

    std::optional<QString> myItem; // the key of the item last found or written
    std::string myPassword;
    std::string myProtocol;
    std::string myServer;
    std::string myUsername;
    OVVariant myIsInKeychain;
};
