/*
 * Prints a log file once, then on each poll prints what was added, following replacement and
 * truncation of the file at the path. open records the device and inode of the file it opened.
 * poll first drains the open file, then compares those ids with the file the path names now; when
 * they differ, it switches to the new file and reads it from its start. A file shorter than the
 * read position is read again from its start, and while no file could be opened, poll keeps
 * trying.
 */
#include "tools/logfollower.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

LogFollower::LogFollower(QString path, std::ostream& out) : myPath(std::move(path)), myOut(out) {}

LogFollower::~LogFollower() {
    close();
}

bool LogFollower::start() {
    if (!open())
        return false;
    printNew();
    return true;
}

bool LogFollower::open() {
    const int fd = ::open(QFile::encodeName(myPath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    ::fstat(fd, &info);
    myFd = fd;
    myInode = info.st_ino;
    myDevice = info.st_dev;
    return true;
}

void LogFollower::close() {
    if (myFd >= 0)
        ::close(myFd);
    myFd = -1;
}

void LogFollower::printNew() {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(myFd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        myOut.write(buffer, got);
    }
    myOut.flush();
}

void LogFollower::poll() {
    if (myFd < 0) {
        if (open())
            printNew();
        return;
    }
    printNew();
    struct stat atPath {};
    // A missing path keeps the old file open, so a log moved away but not yet recreated is still
    // drained.
    const bool present = ::stat(QFile::encodeName(myPath).constData(), &atPath) == 0;
    if (present && (atPath.st_ino != myInode || atPath.st_dev != myDevice)) {
        close();
        if (open())
            printNew();
        return;
    }
    // A size below the read position means the file was cut, so reading restarts at 0.
    const off_t position = ::lseek(myFd, 0, SEEK_CUR);
    struct stat info {};
    if (::fstat(myFd, &info) == 0 && info.st_size < position) {
        ::lseek(myFd, 0, SEEK_SET);
        printNew();
    }
}
