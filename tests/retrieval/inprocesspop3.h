// Test support: a POP3 server inside the test program, on the main thread, that plays a script
// (faster than a server process, and a test can hold back a reply to the byte). Each step
// waits for a command line starting with its text and answers with its reply; a step may then
// close the connection, or hold back the rest of its reply until the test releases it. Lines the
// script does not expect get "-ERR". Everything the client sent is kept, line by line.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <initializer_list>
#include <vector>

namespace KestrixTest {

struct Pop3Step {
    QByteArray command; // the start of the expected line, e.g. "USER" or "RETR 2"
    QByteArray reply;
    QByteArray heldBack = {}; // sent after the reply once releaseHeld() is called
    bool close = false;       // close the connection after the reply
    // Sent when the client next sends anything at all (a TLS client hello, say), instead of
    // reading it as a command.
    QByteArray answerToNextBytes = {};
};

class InProcessPop3 {
public:
    InProcessPop3(QByteArray greeting, std::vector<Pop3Step> script)
        : myGreeting(std::move(greeting)), myScript(std::move(script)) {
        myServer.listen(QHostAddress::LocalHost);
        QObject::connect(&myServer, &QTcpServer::newConnection, [this] { accept(); });
    }

    [[nodiscard]] int port() const { return myServer.serverPort(); }
    [[nodiscard]] const std::vector<QByteArray>& transcript() const { return myLines; }
    [[nodiscard]] int connections() const { return myConnections; }
    [[nodiscard]] int count(const QByteArray& command) const {
        int found = 0;
        for (const QByteArray& line : myLines)
            found += line.startsWith(command);
        return found;
    }
    void releaseHeld() {
        if (myClient && !myHeld.isEmpty())
            myClient->write(std::exchange(myHeld, {}));
    }

private:
    void accept() {
        myClient = myServer.nextPendingConnection();
        ++myConnections;
        QObject::connect(myClient, &QTcpSocket::readyRead, [this] { read(); });
        myClient->write(myGreeting);
    }

    void read() {
        myBuffer += myClient->readAll();
        if (!myAnswerToNextBytes.isEmpty()) {
            myBuffer.clear();
            myClient->write(std::exchange(myAnswerToNextBytes, {}));
            return;
        }
        for (qsizetype end; (end = myBuffer.indexOf("\r\n")) >= 0;) {
            const QByteArray line = myBuffer.left(end);
            myBuffer.remove(0, end + 2);
            myLines.push_back(line);
            answer(line);
        }
    }

    void answer(const QByteArray& line) {
        if (myNext >= myScript.size() || !line.startsWith(myScript[myNext].command)) {
            myClient->write("-ERR not in the script\r\n");
            return;
        }
        const Pop3Step& step = myScript[myNext++];
        myClient->write(step.reply);
        myHeld = step.heldBack;
        myAnswerToNextBytes = step.answerToNextBytes;
        if (step.close)
            myClient->disconnectFromHost();
    }

    QTcpServer myServer;
    QTcpSocket* myClient = nullptr;
    QByteArray myGreeting;
    std::vector<Pop3Step> myScript;
    std::size_t myNext = 0;
    QByteArray myBuffer;
    QByteArray myHeld;
    QByteArray myAnswerToNextBytes;
    std::vector<QByteArray> myLines;
    int myConnections = 0;
};

// Script parts for a server without STLS whose user is "ann".
// CAPA without STLS, then USER and PASS accepted.
inline std::vector<Pop3Step> plainLogIn() {
    return {{"CAPA", "+OK\r\nUIDL\r\n.\r\n"}, {"USER ann", "+OK\r\n"}, {"PASS ", "+OK in\r\n"}};
}

struct Stored {
    int number;
    QByteArray uid;
    QByteArray wire; // the message as RETR sends it, dot-stuffed, without the terminator
};

inline std::vector<Pop3Step> listing(const std::vector<Stored>& box) {
    QByteArray list = "+OK\r\n";
    QByteArray uidl = "+OK\r\n";
    for (const Stored& m : box) {
        list += QByteArray::number(m.number) + " " + QByteArray::number(m.wire.size()) + "\r\n";
        uidl += QByteArray::number(m.number) + " " + m.uid + "\r\n";
    }
    return {{"LIST", list + ".\r\n"}, {"UIDL", uidl + ".\r\n"}};
}

inline Pop3Step retr(const Stored& m) {
    return {"RETR " + QByteArray::number(m.number), "+OK\r\n" + m.wire + ".\r\n"};
}

inline std::vector<Pop3Step> join(std::initializer_list<std::vector<Pop3Step>> parts) {
    std::vector<Pop3Step> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

} // namespace KestrixTest
