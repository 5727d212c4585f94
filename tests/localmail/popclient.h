// Local mail tests: a client of the in-process POP3 listener on the test's own event loop, and
// an outside program run while that loop goes on serving.
#pragma once

#include "tests/support/program.h"

#include <QByteArray>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QProcess>
#include <QTcpSocket>

#include <chrono>

namespace KestrixTest {

class PopClient {
public:
    explicit PopClient(quint16 port, const QHostAddress& host = QHostAddress::LocalHost) {
        // Straight to the server: no system proxy is looked up.
        mySocket.setProxy(QNetworkProxy::NoProxy);
        QObject::connect(&mySocket, &QTcpSocket::readyRead,
                         [this] { myReceived += mySocket.readAll(); });
        mySocket.connectToHost(host, port);
    }

    void send(const QByteArray& bytes) { mySocket.write(bytes); }
    // Waits until the bytes received end with the text; false when they do not in time.
    [[nodiscard]] bool waitForEnd(const QByteArray& text,
                                  std::chrono::milliseconds allowed = std::chrono::seconds(10)) {
        return waitUntil([&] { return myReceived.endsWith(text); }, allowed);
    }
    [[nodiscard]] bool
    waitUntilClosed(std::chrono::milliseconds allowed = std::chrono::seconds(10)) {
        return waitUntil([&] { return mySocket.state() == QAbstractSocket::UnconnectedState; },
                         allowed);
    }
    [[nodiscard]] const QByteArray& received() const { return myReceived; }
    void clear() { myReceived.clear(); }
    void drop() { mySocket.abort(); }
    [[nodiscard]] QTcpSocket& socket() { return mySocket; }

private:
    QTcpSocket mySocket;
    QByteArray myReceived;
};

// Runs the program to its end while the event loop serves; like runProgram otherwise.
inline ProgramRun runServed(const QString& program, const QStringList& arguments,
                            std::chrono::milliseconds allowed = std::chrono::minutes(1)) {
    QProcess process;
    process.start(program, arguments);
    process.closeWriteChannel();
    ProgramRun run;
    const bool ended = waitUntil([&] { return process.state() == QProcess::NotRunning; }, allowed);
    if (!ended) {
        process.kill();
        process.waitForFinished();
    }
    run.exitCode = ended && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAllStandardOutput();
    run.errors = process.readAllStandardError();
    return run;
}

} // namespace KestrixTest
