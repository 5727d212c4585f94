/*
 * Wraps the system calls behind the link's meeting point: a private folder, a lock file, and a
 * Unix stream socket file that one program binds and the other connects to. Paths become socket
 * addresses once and are refused when they do not fit. Every check on what lies at a path uses
 * lstat, so a symbolic link is judged as itself. Descriptor closes each descriptor on any early
 * throw. Identity records the bound file's device and inode, so cleanup removes only that file.
 * Failures raise Error, except that connectTo reports them in its Attempt.
 */
#include "link/socketfile.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace LinkSocketFile {

namespace {

constexpr int kConnectWaitSeconds = 2;
// The number of pending connections the kernel queues before connect has to wait.
constexpr int kBacklog = 16;

std::string systemError(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// The address starts zero-filled and the path must be non-empty and strictly shorter than
// sun_path, so a zero byte always ends it: with a 108-byte sun_path, a 107-byte path fits and a
// 108-byte one is PathTooLong.
sockaddr_un socketAddress(const QString& path) {
    const QByteArray bytes = native(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (bytes.isEmpty() || static_cast<std::size_t>(bytes.size()) >= sizeof address.sun_path)
        throw PathTooLong("The link's socket path is " + std::to_string(bytes.size()) +
                          " bytes long; the system allows at most " +
                          std::to_string(sizeof address.sun_path - 1) + ": " + bytes.toStdString());
    std::memcpy(address.sun_path, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return address;
}

Descriptor newSocket() {
    Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid())
        throw Error(systemError("Cannot create a local socket", errno));
    return socket;
}

// A missing file gives false; anything else that lstat cannot read is an Error.
bool lstatPath(const QString& path, struct stat& info) {
    if (::lstat(native(path).constData(), &info) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    throw Error(systemError("Cannot examine " + path.toStdString(), errno));
}

} // namespace

Descriptor::~Descriptor() {
    if (myFd >= 0)
        ::close(myFd);
}

// Closes the descriptor already held before taking over the other's; the self-check keeps a
// self-move from closing the one it keeps.
Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        if (myFd >= 0)
            ::close(myFd);
        myFd = other.release();
    }
    return *this;
}

// O_NOFOLLOW refuses a lock path that is a symbolic link, and a missing lock file is created with
// mode 0600. The lock lasts as long as myFile stays open.
FileLock::FileLock(const QString& path, bool wait)
    : myFile(::open(native(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
    if (!myFile.valid())
        throw Error(systemError("Cannot open the lock file " + path.toStdString(), errno));
    // flock is retried when a signal interrupts it. Without wait, EWOULDBLOCK means another
    // process holds the lock and leaves held() false; any other failure throws.
    int result = 0;
    do
        result = ::flock(myFile.get(), LOCK_EX | (wait ? 0 : LOCK_NB));
    while (result != 0 && errno == EINTR);
    if (result == 0)
        myHeld = true;
    else if (errno != EWOULDBLOCK)
        throw Error(systemError("Cannot lock " + path.toStdString(), errno));
}

void prepareFolder(const QString& socketPath) {
    (void)socketAddress(socketPath);
    const QString folder = QFileInfo(socketPath).path();
    const QByteArray name = native(folder);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        throw Error(systemError("Cannot create the folder " + folder.toStdString(), errno));
    struct stat info {};
    // lstat, so a symbolic link to a folder fails S_ISDIR and is refused.
    if (::lstat(name.constData(), &info) != 0)
        throw Error(systemError("Cannot examine " + folder.toStdString(), errno));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        throw Error("The link's folder " + folder.toStdString() +
                    " is not a folder of this user; the link stays closed");
    // Any group or other bit triggers the narrowing: 0755 becomes 0700, while 0700 or 0500 is left
    // alone.
    if ((info.st_mode & 077) != 0 && ::chmod(name.constData(), 0700) != 0)
        throw Error(systemError("Cannot make " + folder.toStdString() + " private", errno));
}

// An Attempt stays Failed unless it reaches the end. A non-socket gives ENOTSOCK, a missing file
// or a refused connection gives NobodyListens, and a foreign peer gives EPERM, with the connection
// closed when socket goes out of scope.
Attempt connectTo(const QString& path) {
    Attempt attempt;
    const sockaddr_un address = socketAddress(path);
    // connect would follow a link: only a socket is ever tried.
    struct stat info {};
    if (lstatPath(path, info) && !S_ISSOCK(info.st_mode)) {
        attempt.error = ENOTSOCK;
        attempt.reason = "Something other than a socket is at " + path.toStdString() +
                         "; it is left untouched and the link stays closed";
        return attempt;
    }
    Descriptor socket = newSocket();
    // A full backlog makes connect wait; the wait is bounded.
    const timeval wait{kConnectWaitSeconds, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    int result = 0;
    do
        result =
            ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        attempt.error = errno;
        // Only ENOENT and ECONNREFUSED count as NobodyListens; every other error stays Failed.
        attempt.outcome =
            (errno == ENOENT || errno == ECONNREFUSED) ? Outcome::NobodyListens : Outcome::Failed;
        attempt.reason = systemError("Cannot connect to " + path.toStdString(), attempt.error);
        return attempt;
    }
    // Checked after connect, since peer credentials exist only on a connected socket. An id that
    // cannot be read is -1 and is refused the same way.
    if (!peerIsThisUser(socket.get())) {
        attempt.reason = "The program listening on " + path.toStdString() + " belongs to user " +
                         std::to_string(peerUserId(socket.get()));
        attempt.error = EPERM;
        return attempt;
    }
    const timeval none{0, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    attempt.outcome = Outcome::Connected;
    attempt.socket = std::move(socket);
    return attempt;
}

void removeStale(const QString& path) {
    struct stat info {};
    if (!lstatPath(path, info))
        return;
    if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid())
        throw Error("Something other than our own socket is at " + path.toStdString() +
                    "; it is left untouched and the link stays closed");
    const Attempt probe = connectTo(path);
    // Only a refused connection counts as stale. A live listener, a file gone between the lstat
    // and the probe, or any other failure raises Error and nothing is unlinked; a probe that did
    // connect is closed with probe.
    if (probe.outcome != Outcome::NobodyListens || probe.error != ECONNREFUSED)
        throw Error("The socket at " + path.toStdString() + " is not stale; it is left as it is");
    if (::unlink(native(path).constData()) != 0 && errno != ENOENT)
        throw Error(systemError("Cannot remove the stale socket " + path.toStdString(), errno));
}

Listening bindAndListen(const QString& path) {
    const sockaddr_un address = socketAddress(path);
    Listening listening{newSocket(), {}};
    const int fd = listening.socket.get();
    // bind fails when anything already exists at the path.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw Error(systemError("Cannot bind the socket " + path.toStdString(), errno));
    struct stat info {};
    // The folder is ours and private, so nobody can swap the file between these calls.
    if (::chmod(address.sun_path, 0600) != 0 || ::lstat(address.sun_path, &info) != 0) {
        // errno is saved before unlink can overwrite it.
        const int error = errno;
        ::unlink(address.sun_path);
        throw Error(
            systemError("Cannot make the socket " + path.toStdString() + " private", error));
    }
    listening.identity = {info.st_dev, info.st_ino};
    // On failure the bound file is removed only while the path still names it.
    if (::listen(fd, kBacklog) != 0) {
        const int error = errno;
        removeIfOurs(path, listening.identity);
        throw Error(systemError("Cannot listen on " + path.toStdString(), error));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return listening;
}

// Silent on every failure. A missing file, another file type, or another device or inode at the
// path leaves everything as it is.
void removeIfOurs(const QString& path, const Identity& identity) {
    struct stat info {};
    if (::lstat(native(path).constData(), &info) != 0)
        return;
    if (S_ISSOCK(info.st_mode) && Identity{info.st_dev, info.st_ino} == identity)
        ::unlink(native(path).constData());
}

// SO_PEERCRED gives the uid of the peer process as of connect time; any failure gives -1.
long peerUserId(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return -1;
    return static_cast<long>(credentials.uid);
}

// -1 never equals the effective uid, so an unknown peer counts as another user.
bool peerIsThisUser(int fd) {
    return peerUserId(fd) == static_cast<long>(::geteuid());
}

} // namespace LinkSocketFile
