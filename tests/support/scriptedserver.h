// Test support: a line-protocol server (POP3, IMAP, SMTP) that plays a script to each client
// (scripts/testservers/scripted_server.py) and writes a transcript of what the client sent.
#pragma once

#include "tests/support/serverprocess.h"

#include <QJsonObject>
#include <QList>
#include <chrono>

namespace KestrixTest {

// One step of the script. Bytes are sent as they are (any byte value).
struct ScriptStep {
    [[nodiscard]] static ScriptStep send(const QByteArray& bytes, int repeat = 1);
    // The text and CRLF, repeat times.
    [[nodiscard]] static ScriptStep line(const QByteArray& text, int repeat = 1);
    // The text and CRLF, with \1, \2... replaced by the groups that the last expect matched
    // (the tag of an IMAP command: expect("(\\d+) NOOP"), then reply("\\1 OK done")).
    [[nodiscard]] static ScriptStep reply(const QByteArray& text);
    // Reads one line and requires the regular expression to match all of it (without CRLF);
    // otherwise, or when no line comes in time, the server closes the connection.
    [[nodiscard]] static ScriptStep expect(const QString& pattern,
                                           std::chrono::seconds allowed = std::chrono::seconds(10));
    [[nodiscard]] static ScriptStep pause(std::chrono::milliseconds time);
    // Waits until the test calls release(name) (at most the time allowed).
    [[nodiscard]] static ScriptStep hold(const QString& name,
                                         std::chrono::seconds allowed = std::chrono::seconds(60));
    // TLS handshake as the server, with the test CA's certificate; right after the reply to
    // STLS or STARTTLS.
    [[nodiscard]] static ScriptStep startTls();
    // Waits until the client closes the connection (at most the time given).
    [[nodiscard]] static ScriptStep waitClose(std::chrono::milliseconds time);
    [[nodiscard]] static ScriptStep close();

    QJsonObject json;
};

class ScriptedServer {
public:
    enum class Transport { Plain, ImplicitTls };

    explicit ScriptedServer(const QList<ScriptStep>& script,
                            Transport transport = Transport::Plain);

    [[nodiscard]] bool running() const { return myServer.running(); }
    [[nodiscard]] const QString& report() const { return myServer.report(); }
    [[nodiscard]] quint16 port() const { return myServer.port(); }
    // What the client of the connection (counted from 1) has sent so far, after TLS.
    [[nodiscard]] QByteArray transcript(int connection = 1) const;
    // Lets the steps holding under the name go on.
    void release(const QString& name) const;
    // One line per event: "connection 1: got 'USER alice'", "connection 1: holding quit",
    // "connection 1: expected 'QUIT', got 'NOOP'", "connection 1: closed"...
    [[nodiscard]] QByteArray log() const { return myServer.log(); }
    [[nodiscard]] bool waitForLog(const QByteArray& text) const {
        return myServer.waitForLog(text);
    }

private:
    ServerProcess myServer;
};

} // namespace KestrixTest
