// Test support: a test server written in Python (scripts/testservers) as a child process.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>

namespace KestrixTest {

// start() runs the script with the arguments and "--log FILE", and waits (at most 20 s) until it
// prints "listening on PORT". The script binds its port itself (port 0 lets the system choose),
// so no other test can take the port between choosing and binding it. The destructor stops the
// server (SIGTERM, then SIGKILL after 5 s) and removes its folder.
class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    void start(const QString& script, const QStringList& arguments);
    // A temporary folder for the server's files.
    [[nodiscard]] QString folder() const { return myFolder.path(); }

    [[nodiscard]] bool running() const { return myPort != 0; }
    [[nodiscard]] quint16 port() const { return myPort; }
    // Why the server did not start (with what it wrote), or empty.
    [[nodiscard]] const QString& report() const { return myReport; }
    // The server's log of events so far.
    [[nodiscard]] QByteArray log() const;
    // Runs the event loop until the log holds the text; false if it does not in time.
    [[nodiscard]] bool
    waitForLog(const QByteArray& text,
               std::chrono::milliseconds allowed = std::chrono::seconds(10)) const;

private:
    QTemporaryDir myFolder;
    QProcess myProcess;
    quint16 myPort = 0;
    QString myReport;
};

} // namespace KestrixTest
