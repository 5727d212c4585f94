// Test support: a TCP relay in front of a test server that can spoil its connections
// (scripts/testservers/relay.py) and records what each client sent.
#pragma once

#include "tests/support/serverprocess.h"

namespace KestrixTest {

// How the relay spoils a connection, e.g. {.kind = RelayFault::Cut, .bytes = 5000}.
struct RelayFault {
    enum Kind { None, Cut, Stall, Throttle };
    enum Direction { ToServer, ToClient, Both };

    Kind kind = None;
    // Cut: close both sides after this many bytes. Stall: pass nothing more either way after
    // this many bytes (the connection stays open). Throttle: bytes per second.
    qint64 bytes = 0;
    Direction direction = ToClient;
    // Spoil only the first this many connections; later ones pass unchanged. 0: every one.
    int connections = 0;
};

// Listens on a free port of 127.0.0.1 and passes every connection on to the target port.
class TestRelay {
public:
    // source: the local address the relay connects to the server from (empty: any).
    explicit TestRelay(quint16 target, const RelayFault& fault = {}, const QString& source = {});

    [[nodiscard]] bool running() const { return myServer.running(); }
    [[nodiscard]] const QString& report() const { return myServer.report(); }
    [[nodiscard]] quint16 port() const { return myServer.port(); }
    // What the client of the connection (counted from 1) has sent so far.
    [[nodiscard]] QByteArray clientSent(int connection = 1) const;
    // One line per event: "connection 1: open", "connection 1: cut after 5000 bytes down"...
    [[nodiscard]] QByteArray log() const { return myServer.log(); }
    [[nodiscard]] bool waitForLog(const QByteArray& text) const {
        return myServer.waitForLog(text);
    }

private:
    [[nodiscard]] QStringList arguments(quint16 target, const RelayFault& fault,
                                        const QString& source) const;

    ServerProcess myServer;
};

} // namespace KestrixTest
