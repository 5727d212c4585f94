// Link layer: the socket file where the two programs meet, at the level of the system calls.
// The file lives in a folder that only the user may enter and is itself 0600. Whoever comes
// first listens, the next connects; the choice is made under a lock on a file beside the
// socket, so two programs starting at once never both listen. Links are never followed: a
// stale socket file is removed only when it is our own socket and nobody answers on it.
#pragma once

#include <QString>
#include <sys/types.h>

#include <stdexcept>
#include <string>

namespace LinkSocketFile {

// A socket path or folder that cannot be used safely; the text says why.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A socket path longer than a socket address can hold.
class PathTooLong : public Error {
public:
    using Error::Error;
};

// Owns one file descriptor.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : myFd(fd) {}
    ~Descriptor();
    Descriptor(Descriptor&& other) noexcept : myFd(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    [[nodiscard]] int get() const noexcept { return myFd; }
    [[nodiscard]] bool valid() const noexcept { return myFd >= 0; }
    [[nodiscard]] int release() noexcept {
        const int fd = myFd;
        myFd = -1;
        return fd;
    }

private:
    int myFd = -1;
};

// An exclusive flock held for the object's life on a file that is created when missing.
class FileLock {
public:
    // Waits for the lock when wait is true; otherwise held() tells whether it was free.
    FileLock(const QString& path, bool wait);
    [[nodiscard]] bool held() const noexcept { return myHeld; }
    [[nodiscard]] int fd() const noexcept { return myFile.get(); }

private:
    Descriptor myFile;
    bool myHeld = false;
};

// Which file a path named when we made it, so that we remove only that one.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
};

// The socket's folder: created when missing, refused when it is not a real folder of this
// user, narrowed to 0700 when it is wider. Checks that the path fits a socket address.
void prepareFolder(const QString& socketPath);

enum class Outcome { Connected, NobodyListens, Failed };
struct Attempt {
    Outcome outcome = Outcome::Failed;
    Descriptor socket; // connected and checked when Connected
    int error = 0;     // errno when Failed
    std::string reason;
};
// Connects (within a bounded wait) and checks that the listener is this user's process.
[[nodiscard]] Attempt connectTo(const QString& path);

// Removes what is at the path when it is our own socket that nobody answers on. An Error when
// something else is there (a link, a file, another user's socket): it is left untouched.
void removeStale(const QString& path);

struct Listening {
    Descriptor socket;
    Identity identity;
};
// Binds a new socket at the path (which must be free), makes it 0600 and listens.
[[nodiscard]] Listening bindAndListen(const QString& path);
// Removes the socket file only while it is still the one we bound.
void removeIfOurs(const QString& path, const Identity& identity);

// The user id of the process at the other end of a connected socket; -1 when unknown.
[[nodiscard]] long peerUserId(int fd);
[[nodiscard]] bool peerIsThisUser(int fd);

} // namespace LinkSocketFile
