// Retrieval layer: blocking access to the system keychain (the Secret Service of GNOME Keyring or
// KeePassXC, or KWallet, through QtKeychain) from any thread.
//
// QtKeychain jobs are asynchronous and its job queue is one unguarded object that must only ever
// see jobs of one thread. So every job runs on one keychain thread with an event loop of its
// own, and the calling thread (the main thread or a session thread) waits for the outcome with a
// bounded wait. The main thread never has to run its own event loop for this, so a call from
// inside a slot, a timer or a window cannot re-enter anything.
//
// Nothing here writes a secret anywhere but into the keychain: QtKeychain's plain-text fallback
// stays off, and a secret never reaches the log.
#pragma once

#include <QString>
#include <string>

class OVKeychain {
public:
    // Every item of this program carries this service name; the key tells the items apart.
    static constexpr const char* kService = "Kestrix";

    enum class Status {
        Done,        // read, written or deleted
        NotFound,    // the keychain works but holds no such item
        Failed,      // the keychain works but refused (locked, access denied)
        Unavailable, // no keychain: no session bus, no Secret Service or KWallet, no answer
    };
    struct Result {
        Status status = Status::Unavailable;
        std::string secret; // the password read; empty for other operations
        std::string error;  // the keychain's own explanation; never contains a secret
    };

    [[nodiscard]] static Result read(const QString& key);
    [[nodiscard]] static Result write(const QString& key, const std::string& secret);
    [[nodiscard]] static Result remove(const QString& key);

    // True when the keychain answers (a look-up of an item that is never written finds nothing
    // without an error). Asks the keychain each time: a keyring may start or stop at any moment.
    [[nodiscard]] static bool available();

    // How long a caller waits for one answer. A keyring that asks the user to unlock it may
    // take a while; past this the call counts as unavailable (the job itself runs on).
    static constexpr int kTimeoutMilliseconds = 30000;
};
