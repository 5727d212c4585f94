// Tools layer: printing a log file and following it as it grows, like "tail -f" that also
// follows rotation: when another file takes the path (the old log was moved away) the rest of
// the old one is printed and the new one is read from its start; a file cut short is read again
// from its start.
#pragma once

#include <QString>

#include <ostream>
#include <sys/types.h>

class LogFollower {
public:
    LogFollower(QString path, std::ostream& out);
    ~LogFollower();
    LogFollower(const LogFollower&) = delete;
    LogFollower& operator=(const LogFollower&) = delete;

    // Prints what the file holds; false when there is no file to read.
    [[nodiscard]] bool start();
    // Prints what was added since the last call.
    void poll();

private:
    bool open();
    void close();
    void printNew();

    QString myPath;
    std::ostream& myOut;
    int myFd = -1;
    ino_t myInode = 0;
    dev_t myDevice = 0;
};
