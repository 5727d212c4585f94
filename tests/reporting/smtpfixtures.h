// Test fixtures of the SMTP session: a run of one session to its end, and a scripted peer in
// this process that answers each line the client sends with the next reply of its script.
#pragma once

#include "reporting/smtpsession.h"

#include <QByteArray>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace KestrixTest {

// Time-outs for tests that wait for one: a thousandth of the real ones (0.3 s for most steps,
// 0.6 s after the data).
inline SmtpTimeouts fastTimeouts() {
    return SmtpTimeouts{}.scaled(0.001);
}
// Time-outs for tests that must not meet one, even on a busy machine: 15 s for most steps.
inline SmtpTimeouts patientTimeouts() {
    return SmtpTimeouts{}.scaled(0.05);
}

inline SmtpMessage mailTo(std::int64_t id, std::string recipient, std::string source) {
    return {id, "sender@example.org", {std::move(recipient)}, std::move(source)};
}

// One session, run until it finishes (at most a minute), recording what it reports.
class SessionRun {
public:
    explicit SessionRun(SmtpServerSettings settings, SmtpTimeouts timeouts = patientTimeouts())
        : session(std::move(settings), timeouts) {
        QObject::connect(&session, &SmtpSession::connected,
                         [this](const QString& text) { greeting = text; });
        QObject::connect(&session, &SmtpSession::messageDone,
                         [this](const SmtpMessageResult& result) {
                             results.push_back(result);
                             if (onResult)
                                 onResult(result);
                         });
        QObject::connect(&session, &SmtpSession::finished, [this](const SmtpSessionEnd& how) {
            ++finishedCount;
            end = how;
            sendingAtEnd = session.isSending();
            myLoop.quit();
        });
    }

    void add(std::vector<SmtpMessage> messages) {
        for (SmtpMessage& message : messages)
            (void)session.add(std::move(message));
    }
    // Starts the session and waits for its end; false when it did not end within a minute.
    bool run() {
        session.start();
        if (!end) {
            QTimer::singleShot(60000, &myLoop, &QEventLoop::quit);
            myLoop.exec();
        }
        return end.has_value();
    }
    [[nodiscard]] std::vector<SmtpOutcome> outcomes() const {
        std::vector<SmtpOutcome> out;
        for (const auto& result : results)
            out.push_back(result.outcome);
        return out;
    }

    SmtpSession session;
    std::function<void(const SmtpMessageResult&)> onResult;
    std::vector<SmtpMessageResult> results;
    std::optional<SmtpSessionEnd> end;
    QString greeting;
    int finishedCount = 0;
    bool sendingAtEnd = true;

private:
    QEventLoop myLoop;
};

// A plain SMTP peer on a free loopback port. On connection it sends the first reply of the
// script; each line the client sends then gets the next one. After a reply that begins with
// "354" the lines up to "." are the message and only "." is answered. An empty script entry
// sends nothing for that line; past the script's end the peer stays silent.
class ScriptedSmtpPeer {
public:
    explicit ScriptedSmtpPeer(std::vector<std::string> script) : myScript(std::move(script)) {
        myServer.listen(QHostAddress::LocalHost);
        QObject::connect(&myServer, &QTcpServer::newConnection, [this] { accept(); });
    }
    [[nodiscard]] int port() const { return myServer.serverPort(); }
    // Every line the client sent outside message data, without its line end.
    [[nodiscard]] const std::vector<std::string>& received() const { return myReceived; }

private:
    void accept() {
        mySocket.reset(myServer.nextPendingConnection());
        QObject::connect(mySocket.get(), &QTcpSocket::readyRead, [this] { readLines(); });
        reply();
    }
    void readLines() {
        while (mySocket->canReadLine()) {
            QByteArray line = mySocket->readLine();
            line.chop(line.endsWith("\r\n") ? 2 : 1);
            if (myInData && line != ".")
                continue;
            myInData = false;
            myReceived.push_back(line.toStdString());
            reply();
        }
    }
    void reply() {
        if (myNext >= myScript.size())
            return;
        const std::string& text = myScript[myNext++];
        myInData = text.starts_with("354");
        mySocket->write(text.data(), static_cast<qint64>(text.size()));
    }

    QTcpServer myServer;
    std::unique_ptr<QTcpSocket> mySocket;
    std::vector<std::string> myScript;
    std::size_t myNext = 0;
    bool myInData = false;
    std::vector<std::string> myReceived;
};

} // namespace KestrixTest
