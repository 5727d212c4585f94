// Test support: an IMAP server inside the test program, on the main thread, that plays a script
// (no server process, so the session's threads can run under ThreadSanitizer). Each step waits
// for a command line whose text after the tag starts with its command and answers with its reply,
// in which "$tag" stands for the tag of that command. A step may instead answer a line that ends
// in a literal announcement with "+", and take the literal and the rest of the command first.
// Lines the script does not expect get "BAD". Everything the client sent is kept, line by line,
// without tags.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <vector>

namespace KestrixTest {

struct ImapStep {
    QByteArray command; // e.g. "LOGIN" or "UID FETCH 7"
    QByteArray reply;   // "$tag" is the command's tag
};

class InProcessImap {
public:
    InProcessImap(QByteArray greeting, std::vector<ImapStep> script)
        : myGreeting(std::move(greeting)), myScript(std::move(script)) {
        myServer.listen(QHostAddress::LocalHost);
        QObject::connect(&myServer, &QTcpServer::newConnection, [this] { accept(); });
    }

    [[nodiscard]] int port() const { return myServer.serverPort(); }
    [[nodiscard]] const std::vector<QByteArray>& transcript() const { return myLines; }
    // The tag of each command, in order.
    [[nodiscard]] const std::vector<QByteArray>& tags() const { return myTags; }
    [[nodiscard]] int count(const QByteArray& command) const {
        int found = 0;
        for (const QByteArray& line : myLines)
            found += line.startsWith(command);
        return found;
    }

private:
    void accept() {
        myClient = myServer.nextPendingConnection();
        QObject::connect(myClient, &QTcpSocket::readyRead, [this] { read(); });
        myClient->write(myGreeting);
    }

    void read() {
        myBuffer += myClient->readAll();
        for (qsizetype end; (end = myBuffer.indexOf("\r\n")) >= 0;) {
            const QByteArray line = myBuffer.left(end);
            myBuffer.remove(0, end + 2);
            if (!myCommand.isEmpty()) { // the literal and the rest of a command
                myCommand += " " + line;
                answer();
                continue;
            }
            myTag = line.left(line.indexOf(' '));
            myCommand = line.mid(myTag.size() + 1);
            if (myCommand.endsWith('}') && !myCommand.endsWith("+}"))
                myClient->write("+ go ahead\r\n");
            else
                answer();
        }
    }

    void answer() {
        const QByteArray command = std::exchange(myCommand, {});
        myLines.push_back(command);
        myTags.push_back(myTag);
        if (myNext >= myScript.size() || !command.startsWith(myScript[myNext].command)) {
            myClient->write(myTag + " BAD not in the script\r\n");
            return;
        }
        myClient->write(QByteArray(myScript[myNext++].reply).replace("$tag", myTag));
    }

    QTcpServer myServer;
    QTcpSocket* myClient = nullptr;
    QByteArray myGreeting;
    std::vector<ImapStep> myScript;
    std::size_t myNext = 0;
    QByteArray myBuffer;
    QByteArray myTag;
    QByteArray myCommand; // a command whose literal is still to come
    std::vector<QByteArray> myLines;
    std::vector<QByteArray> myTags;
};

} // namespace KestrixTest
