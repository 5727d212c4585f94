#include "tests/support/relay.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using KestrixTest::RelayFault;
using KestrixTest::TestRelay;

const QByteArray kRequest = "SEND\r\n";

sockaddr_in loopback(quint16 port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Reads from the socket until the peer closes it, or nothing arrives for the quiet time once
// the expected bytes are in (before, for ten seconds).
struct Received {
    QByteArray bytes;
    bool closed = false;
};
Received readUntilQuiet(int socket, int quietMs, int expected) {
    Received received;
    char buffer[16384];
    pollfd wait{socket, POLLIN, 0};
    while (poll(&wait, 1, received.bytes.size() < expected ? 10000 : quietMs) == 1) {
        const ssize_t n = read(socket, buffer, sizeof buffer);
        if (n <= 0) {
            received.closed = true;
            break;
        }
        received.bytes.append(buffer, n);
    }
    return received;
}

// A server on a port the system chooses: for each connection, it reads what arrives (until the
// request line is complete or the client stops) and answers with the payload, then closes.
class PayloadServer {
public:
    explicit PayloadServer(QByteArray payload) : myPayload(std::move(payload)) {
        const int on = 1;
        setsockopt(myListener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address = loopback(0);
        socklen_t size = sizeof address;
        bind(myListener, reinterpret_cast<sockaddr*>(&address), size);
        listen(myListener, 8);
        getsockname(myListener, reinterpret_cast<sockaddr*>(&address), &size);
        myPort = ntohs(address.sin_port);
        myThread = std::jthread([this] { serve(); });
    }
    ~PayloadServer() {
        shutdown(myListener, SHUT_RDWR); // ends accept()
        myThread.join();
        close(myListener);
    }

    [[nodiscard]] quint16 port() const { return myPort; }

private:
    void serve() {
        for (int client; (client = accept(myListener, nullptr, nullptr)) >= 0; close(client)) {
            QByteArray request;
            char buffer[256];
            pollfd wait{client, POLLIN, 0};
            while (!request.endsWith('\n') && poll(&wait, 1, 2000) == 1) {
                const ssize_t n = read(client, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                request.append(buffer, n);
            }
            if (request == kRequest)
                (void)write(client, myPayload.constData(), size_t(myPayload.size()));
        }
    }

    QByteArray myPayload;
    int myListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    quint16 myPort = 0;
    std::jthread myThread;
};

// Sends the request through the relay and reads the answer.
Received exchange(const TestRelay& relay, int quietMs = 10000, int expected = 0) {
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(relay.port());
    Received received;
    if (connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        write(client, kRequest.constData(), size_t(kRequest.size())) == kRequest.size())
        received = readUntilQuiet(client, quietMs, expected);
    close(client);
    return received;
}

QByteArray payload(int size) {
    QByteArray bytes(size, 'x');
    for (int i = 0; i < size; i += 1000)
        bytes[i] = char('a' + i / 1000 % 26); // so a shifted or repeated piece would show
    return bytes;
}

class RelayTest : public ::testing::Test {
protected:
    PayloadServer server{payload(100000)};
};

TEST_F(RelayTest, PassesBothWaysAndRecordsEachClient) {
    TestRelay relay(server.port());
    ASSERT_TRUE(relay.running()) << relay.report().toStdString();
    for (int connection = 1; connection <= 2; ++connection) {
        const Received received = exchange(relay);
        EXPECT_EQ(received.bytes, payload(100000));
        EXPECT_TRUE(received.closed);
        EXPECT_EQ(relay.clientSent(connection), kRequest);
    }
}

TEST_F(RelayTest, CutsAndStallsAfterTheBytesInTheDirectionTold) {
    const struct {
        const char* name;
        RelayFault fault;
        int received; // bytes the client gets
        bool closed;  // whether it sees the connection closed
    } cases[] = {
        {"cut to client", {.kind = RelayFault::Cut, .bytes = 5000}, 5000, true},
        {"cut to server",
         {.kind = RelayFault::Cut, .bytes = 3, .direction = RelayFault::ToServer},
         0,
         true},
        {"cut at once", {.kind = RelayFault::Cut, .bytes = 0}, 0, true},
        {"stall to client", {.kind = RelayFault::Stall, .bytes = 5000}, 5000, false},
        {"stall to server",
         {.kind = RelayFault::Stall, .bytes = 3, .direction = RelayFault::ToServer},
         0,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestRelay relay(server.port(), c.fault);
        ASSERT_TRUE(relay.running()) << relay.report().toStdString();
        // A stalled connection stays quiet; a second is ample to tell it from a cut one.
        const Received received = exchange(relay, 1000, c.received);
        EXPECT_EQ(received.bytes, payload(100000).left(c.received));
        EXPECT_EQ(received.closed, c.closed) << relay.log().toStdString();
        // What the client sent is recorded whatever happened to it.
        EXPECT_EQ(relay.clientSent(), kRequest);
    }
}

TEST_F(RelayTest, SpoilsOnlyTheFirstConnectionsWhenTold) {
    TestRelay relay(server.port(), {.kind = RelayFault::Cut, .bytes = 10, .connections = 1});
    ASSERT_TRUE(relay.running()) << relay.report().toStdString();
    EXPECT_EQ(exchange(relay).bytes.size(), 10);
    EXPECT_EQ(exchange(relay).bytes.size(), 100000);
    EXPECT_TRUE(relay.log().contains("connection 1: cut after 10 bytes down"));
}

TEST_F(RelayTest, ThrottlesToTheRateTold) {
    // 60,000 bytes at 20,000 bytes/s: about 3 s; only the lower bound is checked.
    PayloadServer slow{payload(60000)};
    TestRelay relay(slow.port(), {.kind = RelayFault::Throttle, .bytes = 20000});
    ASSERT_TRUE(relay.running()) << relay.report().toStdString();
    QElapsedTimer clock;
    clock.start();
    const Received received = exchange(relay);
    EXPECT_GE(clock.elapsed(), 2500);
    EXPECT_EQ(received.bytes, payload(60000));
    EXPECT_TRUE(received.closed);
}

TEST(TestRelay, ReportsAServerThatCannotStart) {
    TestRelay relay(1, {.kind = RelayFault::Throttle, .bytes = 0});
    EXPECT_FALSE(relay.running());
    EXPECT_TRUE(relay.report().contains(QStringLiteral("--throttle")))
        << relay.report().toStdString();
}

} // namespace
