// The local POP3 listener and its connections over real sockets, with the waits scaled down:
// loopback only, pipelining, the bounds on lines, connections, refused log-ins and idle time,
// and that only QUIT changes anything. Real clients (Python's poplib, fetchmail) talk to it.
#include "localmail/pop3listener.h"
#include "tests/localmail/fakemailbox.h"
#include "tests/localmail/popclient.h"
#include "tests/support/ports.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QNetworkInterface>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using KestrixTest::FakeMailbox;
using KestrixTest::PopClient;

namespace {

// The greeting each connection gets first; greeted() and several tests wait for the received bytes
// to end with exactly this text.
const QByteArray kGreeting = "+OK Welcome to the Orvale Mail Server version 1.0b9\r\n";
// Both log-in lines go in one write, with the user written as name%server, so a test can pipeline
// its commands after them without waiting; kLoggedIn holds the two replies expected in return.
const QByteArray kLogIn = "USER alice%127.0.0.1\r\nPASS secret\r\n";
const QByteArray kLoggedIn = "+OK Username accepted\r\n+OK Password accepted\r\n";

// Gives every accepted connection a fresh FakeMailbox built from the same messages. The scale
// multiplies each wait of the timing, so 0.01 turns seconds into hundredths.
class FakeListener : public OVMailClientListener {
public:
    FakeListener(double scale, std::vector<FakeMailbox::Message> messages)
        : OVMailClientListener(POP3, 20, OVLocalPopTiming{OVMailTiming{scale}}),
          myMessages(std::move(messages)) {}

    // Every connection's mailbox, in the order they came.
    std::vector<std::shared_ptr<FakeMailbox>> made;

protected:
    // Each call makes a new mailbox and keeps it in made, so a test can read what a connection did
    // to its mailbox after the connection is gone; made.front() belongs to the first connection.
    std::shared_ptr<OVPOPServerLocalInfo> GetServerInfo() override {
        made.push_back(std::make_shared<FakeMailbox>(myMessages));
        return made.back();
    }

private:
    // Copied into each new mailbox, so the marks and deletions of one connection never show in
    // another's.
    std::vector<FakeMailbox::Message> myMessages;
};

class Pop3ListenerTest : public ::testing::Test {
protected:
    // A failed port reservation or bind stops the test here with its reason, before any client
    // connects.
    void SetUp() override {
        ASSERT_TRUE(ports.valid()) << ports.error().toStdString();
        ASSERT_TRUE(listener.listen(port())) << listener.errorString().toStdString();
    }
    [[nodiscard]] quint16 port() const { return ports.port(0); }
    // A client that was greeted.
    std::unique_ptr<PopClient> greeted() {
        auto client = std::make_unique<PopClient>(port());
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value: a missing greeting fails the test but the client is still returned; clear() then
        // drops the greeting so later checks see only the replies to what the test sends.
        EXPECT_TRUE(client->waitForEnd(kGreeting));
        client->clear();
        return client;
    }
    [[nodiscard]] bool allClosed() {
        // The server side drops a connection after the client already sees its socket closed, so
        // the count is polled; tests read a mailbox only after this, once the connection has
        // finished with it.
        return KestrixTest::waitUntil([&] { return listener.connectionCount() == 0; });
    }

    KestrixTest::PortBlock ports;
    // Waits of 1/100: a refused log-in 10 ms, idle 6 s, the fetch 150 ms.
    FakeListener listener{
        0.01, {{"uid-1", "Subject: one\r\n\r\n.\r\nbody\r\n"}, {"uid-2", "Subject: two"}}};
};

TEST_F(Pop3ListenerTest, PipelinedCommandsAreAnsweredInOrder) {
    auto client = greeted();
    // All commands go in one write; the bare line between LIST and RETR is an empty command, which
    // gets an error without stopping the commands after it.
    client->send(kLogIn + "STAT\r\nLIST\r\n\r\nRETR 1\r\nTOP 2 0\r\nDELE 2\r\nQUIT\r\n");
    // Message one is 12+2+2+3+6 = 25 bytes and message two is 12, so STAT says 2 37 and LIST 1 25,
    // 2 12; RETR doubles the dot that starts a line, and TOP 2 0 sends message two, which has no
    // line end, as its one line with a CRLF, a blank line and the terminator.
    const QByteArray expected = kLoggedIn + "+OK 2 37\r\n" + "+OK \r\n1 25\r\n2 12\r\n.\r\n" +
                                "-ERR I don't understand that command\r\n" +
                                "+OK \r\nSubject: one\r\n\r\n..\r\nbody\r\n.\r\n" +
                                "+OK \r\nSubject: two\r\n\r\n.\r\n" +
                                "+OK Scheduled deletion\r\n+OK Vale\r\n";
    ASSERT_TRUE(client->waitForEnd("+OK Vale\r\n")) << client->received().toStdString();
    EXPECT_EQ(client->received().toStdString(), expected.toStdString());
    // The server closes after answering QUIT; allClosed then waits until it has let go of the
    // connection before the mailbox is read.
    EXPECT_TRUE(client->waitUntilClosed());
    ASSERT_TRUE(allClosed());
    // After QUIT the first mailbox has both UIDs marked, in message order.
    EXPECT_EQ(listener.made.front()->marked, (std::vector<std::string>{"uid-1", "uid-2"}));
}

TEST_F(Pop3ListenerTest, ADroppedConnectionMarksAndDeletesNothing) {
    auto client = greeted();
    client->send(kLogIn + "RETR 1\r\nDELE 2\r\n");
    ASSERT_TRUE(client->waitForEnd("+OK Scheduled deletion\r\n"));
    // abort() resets the socket with no QUIT, so the acknowledged DELE and the RETR must leave
    // neither a mark nor a deletion behind.
    client->drop();
    ASSERT_TRUE(allClosed());
    EXPECT_TRUE(listener.made.front()->marked.empty());
    EXPECT_TRUE(listener.made.front()->deletions.empty());
}

TEST_F(Pop3ListenerTest, ARefusedLogInIsAnsweredAfterAPauseAndTheFifthCloses) {
    // A listener of its own on a separate port block, at a scale where the pause is long enough to
    // time: 1 s times 0.2 gives 200 ms.
    FakeListener slow(0.2, {}); // a refused log-in waits 200 ms
    KestrixTest::PortBlock slowPorts;
    ASSERT_TRUE(slow.listen(slowPorts.port(0)));
    PopClient client(slowPorts.port(0));
    ASSERT_TRUE(client.waitForEnd(kGreeting));
    client.send("USER alice%127.0.0.1\r\n");
    ASSERT_TRUE(client.waitForEnd("+OK Username accepted\r\n"));
    QElapsedTimer clock;
    clock.start();
    // STAT rides in the same write as the wrong PASS; its reply can only come after the refusal,
    // so the elapsed time covers the whole pause.
    client.send("PASS wrong\r\nSTAT\r\n");
    ASSERT_TRUE(client.waitForEnd("-ERR Log in first\r\n"));
    EXPECT_GE(clock.elapsed(), 200);
    EXPECT_TRUE(client.received().endsWith(
        "-ERR Username or password not recognized\r\n-ERR Log in first\r\n"));
    // Four more wrong passwords make five refusals in all; the fifth closes the connection, so the
    // STAT after it is never answered.
    client.send("PASS a\r\nPASS b\r\nPASS c\r\nPASS d\r\nSTAT\r\n");
    EXPECT_TRUE(client.waitUntilClosed());
    EXPECT_EQ(client.received().count("-ERR Username or password not recognized"), 5);
    EXPECT_FALSE(client.received().endsWith("-ERR Log in first\r\n"));
}

TEST_F(Pop3ListenerTest, AnIdleConnectionIsClosed) {
    // At this scale the idle limit is 600 s times 0.001 = 600 ms; the client sends nothing after
    // the greeting and the close must come within 5 s.
    FakeListener quick(0.001, {}); // idle after 600 ms
    KestrixTest::PortBlock quickPorts;
    ASSERT_TRUE(quick.listen(quickPorts.port(0)));
    PopClient client(quickPorts.port(0));
    ASSERT_TRUE(client.waitForEnd(kGreeting));
    EXPECT_TRUE(client.waitUntilClosed(std::chrono::seconds(5)));
}

TEST_F(Pop3ListenerTest, ALineOverEightKiBIsRefusedAndCloses) {
    // "USER " plus 8191 letters plus CRLF is 8198 bytes, just over 8 KiB, and 100 KiB is far over;
    // in both cases CAPA before the line is answered in full, the line gets the error and the
    // connection closes, so STAT is never answered.
    for (const int length : {8 * 1024 - 1, 100 * 1024}) {
        auto client = greeted();
        client->send("CAPA\r\nUSER " + QByteArray(length, 'a') + "\r\nSTAT\r\n");
        EXPECT_TRUE(client->waitUntilClosed()) << length;
        EXPECT_TRUE(client->received().startsWith("+OK Capability list follows\r\n"));
        EXPECT_TRUE(client->received().endsWith(".\r\n-ERR Line too long\r\n"))
            << client->received().toStdString();
    }
    // A line of 8 KiB with its line end is still served.
    auto client = greeted();
    // 5 + (8192 - 7) + 2 = 8192 bytes, exactly 8 KiB with the CRLF: the longest line that is still
    // served.
    client->send("USER " + QByteArray(8 * 1024 - 7, 'a') + "\r\n");
    EXPECT_TRUE(client->waitForEnd("+OK Username accepted\r\n"));
}

TEST_F(Pop3ListenerTest, TheTwentyFirstConnectionIsRefused) {
    std::vector<std::unique_ptr<PopClient>> clients;
    // Each client is greeted before the next connects, so the listener has counted all of them
    // before the extra one tries.
    for (int i = 0; i < KXPOPClientListener::kMaxConnections; ++i)
        clients.push_back(greeted());
    PopClient extra(port());
    // Over the limit the server sends only the refusal line and closes, with no greeting.
    EXPECT_TRUE(extra.waitUntilClosed());
    EXPECT_EQ(extra.received(), "-ERR Too many connections\r\n");
    // All twenty are served still; once one leaves, a new one is.
    for (auto& client : clients)
        client->send("CAPA\r\n");
    for (auto& client : clients)
        EXPECT_TRUE(client->waitForEnd("IMPLEMENTATION Kestrix 22\r\n.\r\n"));
    clients.front()->send("QUIT\r\n");
    ASSERT_TRUE(clients.front()->waitUntilClosed());
    // The first client sees its close before the listener drops its count, so the count is polled
    // rather than checked once.
    ASSERT_TRUE(KestrixTest::waitUntil([&] { return listener.connectionCount() < 20; }));
    auto next = greeted();
    // The new client takes the freed place, which brings the count back to 20.
    EXPECT_EQ(listener.connectionCount(), 20);
}

TEST_F(Pop3ListenerTest, ListensOnLoopbackOnly) {
    auto ipv6 = std::make_unique<PopClient>(port(), QHostAddress::LocalHostIPv6);
    // IPv6 loopback is tried but not required: without it the test only prints a note.
    const bool hasIPv6 = ipv6->waitForEnd(kGreeting, std::chrono::seconds(2));
    if (!hasIPv6)
        std::cout << "no IPv6 loopback on this machine\n";
    int tried = 0;
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        // Loopback is served and link-local addresses are skipped; each other local address must
        // see the connection end with nothing received, not even the greeting.
        if (address.isLoopback() || address.isLinkLocal())
            continue;
        ++tried;
        PopClient outside(port(), address);
        EXPECT_TRUE(outside.waitUntilClosed()) << address.toString().toStdString();
        EXPECT_TRUE(outside.received().isEmpty()) << address.toString().toStdString();
    }
    if (tried == 0)
        GTEST_SKIP() << "this machine has no address but loopback";
}

TEST_F(Pop3ListenerTest, APortInUseIsAnErrorWithTheReason) {
    FakeListener second(0.01, {});
    // The fixture's listener already holds this port, so a second listen must fail, give a
    // non-empty reason and leave this listener not listening.
    EXPECT_FALSE(second.listen(port()));
    EXPECT_FALSE(second.errorString().isEmpty());
    EXPECT_FALSE(second.isListening());
}

// --- Real clients ----------------------------------------------------------------------------

TEST_F(Pop3ListenerTest, PythonsPoplibReadsEveryMessage) {
    // runServed keeps this thread's event loop turning while the script runs, so the listener in
    // this process can answer it.
    const KestrixTest::ProgramRun run = KestrixTest::runServed(
        KestrixTest::python(),
        {QStringLiteral(KESTRIX_SOURCE_DIR "/tests/servers/readmail.py"), QStringLiteral("pop3"),
         QStringLiteral("plain"), QString::number(port()), QStringLiteral("alice%127.0.0.1"),
         QStringLiteral("secret")});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    // poplib takes the stuffing off: the body line "." comes back as it was stored.
    const QByteArray first =
        QCryptographicHash::hash("Subject: one\n\n.\nbody\n", QCryptographicHash::Sha256).toHex();
    EXPECT_TRUE(run.output.startsWith("uid-1 " + first + "\nuid-2 ")) << run.output.toStdString();
    ASSERT_TRUE(allClosed());
    EXPECT_EQ(listener.made.front()->marked, (std::vector<std::string>{"uid-1", "uid-2"}));
    // The script deletes nothing: both messages are marked, yet the first QUIT passed on an empty
    // deletion list.
    EXPECT_TRUE(listener.made.front()->deletions.front().empty());
}

TEST_F(Pop3ListenerTest, FetchmailFetchesAndDeletesOrKeeps) {
    // One temporary folder holds a subfolder per mode, named run, run-a and run-k after the
    // options.
    QTemporaryDir work(QStringLiteral("/tmp/kxlp-XXXXXX"));
    struct Mode {
        QStringList options;
        bool deletes;
    };
    for (const Mode& mode : {Mode{{}, true}, Mode{{"-a"}, true}, Mode{{"-k"}, false}}) {
        // Cleared for each mode, so made.back() is the last connection of this run alone.
        listener.made.clear();
        const QString folder = work.filePath(QStringLiteral("run%1").arg(mode.options.join("")));
        const KestrixTest::ProgramRun run = KestrixTest::runServed(
            QStringLiteral("bash"),
            QStringList{KestrixTest::testServerScript(QStringLiteral("fetchmail.sh")), folder,
                        QStringLiteral("127.0.0.1"), QString::number(port()),
                        QStringLiteral("alice%127.0.0.1"), QStringLiteral("secret"),
                        QStringLiteral("plain")} +
                mode.options);
        ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
        ASSERT_TRUE(allClosed());
        // Whichever mode, both messages must end up as files in the out folder.
        EXPECT_EQ(QDir(folder + "/out").entryList(QDir::Files).size(), 2);
        const FakeMailbox& box = *listener.made.back();
        // What fetchmail deleted was collected; what it kept stays on offer.
        const std::size_t deleted = mode.deletes ? 2 : 0;
        // deletions.back() is the list the last QUIT passed on: two UIDs when fetchmail deletes,
        // none under -k.
        EXPECT_EQ(box.deletions.back().size(), deleted) << mode.options.join(" ").toStdString();
        if (mode.deletes) {
            EXPECT_EQ(box.marked, (std::vector<std::string>{"uid-1", "uid-2"}));
        }
    }
}

} // namespace
