/*
 * Keeps one account's password in the system keychain under a key built from protocol, account
 * name and server, and tracks whether the item is known to be there. Reads and writes go through
 * OVKeychain. A read keeps the secret and remembers the key it came from in myItem. A successful
 * write deletes the item under myItem when the key has changed since then. The three key setters
 * go through changeKeyPart, which resets the known state and writes the held password again under
 * the new key.
 */
#include "retrieval/password.h"

#include "core/asciicase.h"
#include "core/localize.h"
#include "core/log.h"
#include "retrieval/keychain.h"

#include <QUrl>

namespace {

// Letters are lowered before percent-encoding, so two keys differ only when a part differs other
// than in case. For example "Bob@Home" becomes "bob%40home", so an '@' inside a part cannot be
// taken for the separator.
[[nodiscard]] QString keyPart(const std::string& text) {
    return QString::fromLatin1(
        QUrl::toPercentEncoding(QString::fromStdString(OVAsciiCase::lowered(text))));
}

// A keychain that answers but refuses (locked, access denied) is worth a line in the log; a
// missing keychain has been logged already by the keychain itself.
void logRefusal(std::string_view key, std::string_view fallback, const OVPassword& entry,
                const OVKeychain::Result& result) {
    if (result.status != OVKeychain::Status::Failed)
        return;
    // The line names the entry as user@server (protocol) with the keychain's error text; the
    // secret itself never goes into it.
    OVLog::AddLogEntry(OVLocalized(key, fallback) + " " + entry.Username() + "@" + entry.Server() +
                           " (" + entry.Protocol() + "): " + result.error,
                       OVException::Warning);
}

} // namespace

OVPassword::OVPassword(std::string username, std::string server, std::string protocol)
    : myProtocol(std::move(protocol)), myServer(std::move(server)),
      myUsername(std::move(username)) {}

QString OVPassword::keychainKey() const {
    return keyPart(myProtocol) + QStringLiteral("://") + keyPart(myUsername) + QLatin1Char('@') +
           keyPart(myServer);
}

bool OVPassword::hasCompleteKey() const {
    // Reading and writing both stop early without all three parts, so an entry with an empty part
    // never touches the keychain.
    return !myServer.empty() && !myUsername.empty() && !myProtocol.empty();
}

bool OVPassword::KeychainAvailable() const {
    return OVKeychain::available();
}

bool OVPassword::canReadFromKeychain() const {
    return hasCompleteKey() && KeychainAvailable();
}

bool OVPassword::CanWriteToKeychain() const {
    return !myPassword.empty() && canReadFromKeychain();
}

std::string OVPassword::Password() {
    // The read itself tells whether a keychain answers, so it is not asked twice.
    if (!hasCompleteKey())
        return {};
    const QString key = keychainKey();
    OVKeychain::Result result = OVKeychain::read(key);
    // An absent keychain returns before myIsInKeychain is touched, so IsInKeychain keeps its
    // earlier value.
    if (result.status == OVKeychain::Status::Unavailable)
        return {};
    logRefusal("OVPassword.kCannotRead", "The keychain refused the password of", *this, result);
    myIsInKeychain = result.status == OVKeychain::Status::Done;
    if (result.status != OVKeychain::Status::Done)
        return {};
    // Remembering where the secret was found lets a later save under a changed key delete this
    // item.
    myItem = key;
    myPassword = std::move(result.secret);
    return myPassword;
}

void OVPassword::setPassword(std::string password) {
    myPassword = std::move(password);
    saveToKeychain();
}

void OVPassword::saveToKeychain() {
    if (myPassword.empty() || !hasCompleteKey())
        return;
    myIsInKeychain = OVVariant();
    const QString key = keychainKey();
    // The new item is written before the old one goes, so a failed write loses nothing; a write
    // under the same key replaces the item.
    const OVKeychain::Result result = OVKeychain::write(key, myPassword);
    logRefusal("OVPassword.kCannotSave", "The keychain refused to save the password of", *this,
               result);
    myIsInKeychain = result.status == OVKeychain::Status::Done;
    if (result.status != OVKeychain::Status::Done)
        return;
    if (myItem && *myItem != key)
        (void)OVKeychain::remove(*myItem);
    myItem = key;
}

void OVPassword::removeFromKeychain() {
    // Both the last known item and the current key's item are removed, which covers a key changed
    // since the last read or write. When the two keys are equal, the first removal is skipped.
    if (myItem && *myItem != keychainKey())
        (void)OVKeychain::remove(*myItem);
    if (hasCompleteKey())
        (void)OVKeychain::remove(keychainKey());
    myItem.reset();
    myPassword.clear();
    myIsInKeychain = false;
}

void OVPassword::changeKeyPart(std::string& part, std::string value) {
    // Case-insensitive, so "Bob" to "bob" changes nothing, not even the stored text; keyPart would
    // give the same key anyway.
    if (OVAsciiCase::equal(part, value))
        return;
    part = std::move(value);
    // With no password held, saveToKeychain returns at once and IsInKeychain stays Null until the
    // next read.
    myIsInKeychain = OVVariant();
    saveToKeychain();
}

void OVPassword::setUsername(std::string username) {
    changeKeyPart(myUsername, std::move(username));
}

void OVPassword::setServer(std::string server) {
    changeKeyPart(myServer, std::move(server));
}

void OVPassword::setProtocol(std::string protocol) {
    changeKeyPart(myProtocol, std::move(protocol));
}
