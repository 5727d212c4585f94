/*
 * Takes and tests the agent's lock with flock, on a file opened close-on-exec and without
 * following a symbolic link. The constructor retries a non-blocking exclusive lock and, once it
 * has it, replaces the file's text with its own process id; the lock then belongs to the
 * descriptor kept in myFile. isAgentRunning probes with a shared lock that it drops at once, and
 * runningAgent reads the id only after that probe finds the lock taken.
 */
#include "link/agentlock.h"

#include <QFile>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace {

// A reader's test holds the lock for a moment; the agent tries a few times before it gives up.
constexpr int kAttempts = 20;
// At most 20 tries with a 5 ms pause after each failure, about 100 ms in all, ride over a reader's
// brief shared lock.
constexpr auto kPause = std::chrono::milliseconds(5);

// True when the lock is taken, false when another descriptor holds a conflicting one; an
// interrupted call is retried, and any other error throws.
bool tryLock(int fd, int operation) {
    int result = 0;
    do
        result = ::flock(fd, operation | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result == 0)
        return true;
    if (errno != EWOULDBLOCK)
        throw LinkSocketFile::Error(std::string("Cannot lock the agent's lock file: ") +
                                    std::strerror(errno));
    return false;
}

// O_NOFOLLOW makes the open fail on a symbolic link at the path; the mode 0600 applies only when
// O_CREAT creates the file.
LinkSocketFile::Descriptor openLockFile(const QString& path, int flags) {
    return LinkSocketFile::Descriptor(
        ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC | O_NOFOLLOW, 0600));
}

} // namespace

AgentLock::AgentLock(const QString& path) : myFile(openLockFile(path, O_RDWR | O_CREAT)) {
    if (!myFile.valid())
        throw LinkSocketFile::Error("Cannot open the agent's lock file " + path.toStdString() +
                                    ": " + std::strerror(errno));
    for (int attempt = 0; attempt < kAttempts && !myHeld; ++attempt) {
        myHeld = tryLock(myFile.get(), LOCK_EX);
        if (!myHeld)
            std::this_thread::sleep_for(kPause);
    }
    // Another agent holds the lock: held() stays false and that agent's id in the file is left
    // untouched.
    if (!myHeld)
        return;
    // Truncating first leaves no tail of a longer id: writing "123\n" over "45678\n" alone would
    // leave "123\n8\n".
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(myFile.get(), 0) != 0 ||
        ::pwrite(myFile.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
        throw LinkSocketFile::Error("Cannot write the agent's lock file " + path.toStdString() +
                                    ": " + std::strerror(errno));
}

bool AgentLock::isAgentRunning(const QString& path) {
    // No file to open counts as no agent running.
    const LinkSocketFile::Descriptor file = openLockFile(path, O_RDONLY);
    if (!file.valid())
        return false;
    // A shared lock conflicts only with an exclusive one, so a refusal means an agent holds it; a
    // granted probe is released at once.
    if (!tryLock(file.get(), LOCK_SH))
        return true;
    ::flock(file.get(), LOCK_UN);
    return false;
}

std::optional<pid_t> AgentLock::runningAgent(const QString& path) {
    if (!isAgentRunning(path))
        return std::nullopt;
    const LinkSocketFile::Descriptor file = openLockFile(path, O_RDONLY);
    char text[32] = {};
    const ssize_t length = file.valid() ? ::pread(file.get(), text, sizeof text - 1, 0) : -1;
    pid_t pid = 0;
    // from_chars stops at the newline; an empty file, unreadable text or an id of zero or less
    // gives nothing.
    if (length <= 0 || std::from_chars(text, text + length, pid).ec != std::errc() || pid <= 0)
        return std::nullopt;
    return pid;
}
