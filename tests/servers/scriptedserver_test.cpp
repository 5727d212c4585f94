/*
 * Checks the scripted test server by driving it with a blocking client. Each test builds a script
 * of steps and asserts running(), then connects a Client and compares what it reads with what the
 * script says, while transcript() and the log show what the server received and did. The scripts
 * cover a reply held until released by name, a mismatched line that ends the connection, a reply
 * reusing a group captured from the expected line, raw and repeated bytes, TLS from the start or
 * after STLS, replays for successive connections and a step the server rejects.
 */
#include "tests/support/scriptedserver.h"
#include "tests/support/testca.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <gtest/gtest.h>

namespace {

using KestrixTest::ScriptedServer;
using KestrixTest::ScriptStep;

// A client on blocking calls, trusting only the test CA.
class Client {
public:
    explicit Client(const ScriptedServer& server, bool tls = false) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates(
            QSslCertificate::fromPath(KestrixTest::testCaCertificate()));
        mySocket.setSslConfiguration(configuration);
        if (tls)
            mySocket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.port(),
                                            QStringLiteral("localhost"));
        else
            mySocket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
        // True only if the TLS handshake (for tls) or the plain TCP connection finishes within 10
        // s.
        myConnected = tls ? mySocket.waitForEncrypted(10000) : mySocket.waitForConnected(10000);
    }

    [[nodiscard]] bool connected() const { return myConnected; }
    // For STLS: starts the client handshake on the already connected plain socket, so call it only
    // after the server has answered that TLS begins.
    [[nodiscard]] bool encrypt() {
        mySocket.startClientEncryption();
        return mySocket.waitForEncrypted(10000);
    }
    void write(const QByteArray& line) {
        mySocket.write(line + "\r\n");
        mySocket.waitForBytesWritten(10000);
    }
    // The next line without CRLF; empty when none comes within the time allowed.
    [[nodiscard]] QByteArray readLine(int allowedMs = 10000) {
        // Waits until a whole line is buffered or a wait gives up. On timeout readLine returns
        // whatever partial text is there, possibly nothing; trimmed() drops the CRLF and any other
        // surrounding whitespace.
        while (!mySocket.canReadLine() && mySocket.waitForReadyRead(allowedMs)) {
        }
        return mySocket.readLine().trimmed();
    }
    // Everything until the server closes the connection.
    [[nodiscard]] QByteArray readToEnd() {
        QByteArray all;
        // The final readAll after the loop collects bytes that were buffered when the disconnect
        // was seen.
        while (mySocket.state() == QAbstractSocket::ConnectedState &&
               mySocket.waitForReadyRead(10000))
            all += mySocket.readAll();
        return all + mySocket.readAll();
    }
    [[nodiscard]] bool closedByServer() {
        // Waits up to 10 s for the server to close; true only if the socket has ended up
        // unconnected.
        if (mySocket.state() == QAbstractSocket::ConnectedState)
            (void)mySocket.waitForDisconnected(10000);
        return mySocket.state() == QAbstractSocket::UnconnectedState;
    }

private:
    QSslSocket mySocket;
    bool myConnected = false;
};

// Greeting and log-on shared by several tests; expect steps are patterns, so "PASS .*" accepts any
// password.
const QList<ScriptStep> kLogOn{
    ScriptStep::line("+OK ready"), ScriptStep::expect(QStringLiteral("USER alice")),
    ScriptStep::line("+OK"), ScriptStep::expect(QStringLiteral("PASS .*")),
    ScriptStep::line("+OK logged in")};

TEST(ScriptedServer, HoldsAReplyUntilReleasedAndWritesWhatTheClientSent) {
    ScriptedServer server(kLogOn + QList{ScriptStep::expect(QStringLiteral("QUIT")),
                                         ScriptStep::hold(QStringLiteral("quit")),
                                         ScriptStep::line("+OK bye"), ScriptStep::close()});
    ASSERT_TRUE(server.running()) << server.report().toStdString();
    Client client(server);
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.readLine(), "+OK ready");
    client.write("USER alice");
    EXPECT_EQ(client.readLine(), "+OK");
    // A password with spaces, a quote and a backslash; the transcript check below shows the server
    // records it byte for byte.
    client.write(R"(PASS p a"s\s)");
    EXPECT_EQ(client.readLine(), "+OK logged in");
    client.write("QUIT");
    // Waiting for the hold entry in the log guarantees QUIT was matched before the test checks
    // that no answer comes.
    ASSERT_TRUE(server.waitForLog("connection 1: holding quit")) << server.log().toStdString();
    EXPECT_EQ(server.transcript(), "USER alice\r\nPASS p a\"s\\s\r\nQUIT\r\n");
    // A 300 ms window in which the held +OK bye must not arrive.
    EXPECT_EQ(client.readLine(300), "") << "answered while held";
    server.release(QStringLiteral("quit"));
    EXPECT_EQ(client.readLine(), "+OK bye");
    EXPECT_TRUE(client.closedByServer());
}

TEST(ScriptedServer, AnUnexpectedLineClosesTheConnectionAndIsLogged) {
    ScriptedServer server(kLogOn);
    ASSERT_TRUE(server.running()) << server.report().toStdString();
    Client client(server);
    EXPECT_EQ(client.readLine(), "+OK ready");
    client.write("NOOP");
    // NOOP does not match the expected USER alice, so the server closes and logs both lines.
    EXPECT_TRUE(client.closedByServer());
    EXPECT_TRUE(server.waitForLog("connection 1: expected 'USER alice', got 'NOOP'"))
        << server.log().toStdString();
}

TEST(ScriptedServer, AnswersUnderTheTagOfTheCommandExpected) {
    ScriptedServer server({ScriptStep::line("* OK ready"),
                           ScriptStep::expect(QStringLiteral("(\\d+) NOOP")),
                           ScriptStep::line("* 1 EXISTS"), ScriptStep::reply("\\1 OK done")});
    ASSERT_TRUE(server.running()) << server.report().toStdString();
    Client client(server);
    EXPECT_EQ(client.readLine(), "* OK ready");
    client.write("417 NOOP");
    EXPECT_EQ(client.readLine(), "* 1 EXISTS");
    EXPECT_EQ(client.readLine(), "417 OK done");
}

TEST(ScriptedServer, SendsAnyBytesAndRepeats) {
    // The explicit length 5 keeps the NUL byte. line("x", 3) sends "x\r\n" three times and
    // send("y", 100000) sends 100000 bytes of y, so the client reads 5 + 9 + 100000 bytes before
    // the close.
    ScriptedServer server({ScriptStep::send(QByteArray("\xff\x00.\r\n", 5)),
                           ScriptStep::line("x", 3), ScriptStep::send("y", 100000),
                           ScriptStep::close()});
    ASSERT_TRUE(server.running()) << server.report().toStdString();
    Client client(server);
    EXPECT_EQ(client.readToEnd(),
              QByteArray("\xff\x00.\r\n", 5) + "x\r\nx\r\nx\r\n" + QByteArray(100000, 'y'))
        << server.log().toStdString();
}

TEST(ScriptedServer, SpeaksTlsFromTheStartOrAfterStls) {
    {
        SCOPED_TRACE("implicit");
        // With ImplicitTls the handshake comes before the greeting, so the client must connect
        // with tls set.
        ScriptedServer server(kLogOn, ScriptedServer::Transport::ImplicitTls);
        ASSERT_TRUE(server.running()) << server.report().toStdString();
        Client client(server, true);
        ASSERT_TRUE(client.connected()) << server.log().toStdString();
        EXPECT_EQ(client.readLine(), "+OK ready");
        client.write("USER alice");
        EXPECT_EQ(client.readLine(), "+OK");
        EXPECT_EQ(server.transcript(), "USER alice\r\n");
    }
    {
        SCOPED_TRACE("STLS");
        ScriptedServer server(
            {ScriptStep::line("+OK ready"), ScriptStep::expect(QStringLiteral("STLS")),
             ScriptStep::line("+OK begin TLS"), ScriptStep::startTls(),
             ScriptStep::expect(QStringLiteral("USER alice")), ScriptStep::line("+OK")});
        ASSERT_TRUE(server.running()) << server.report().toStdString();
        Client client(server);
        EXPECT_EQ(client.readLine(), "+OK ready");
        client.write("STLS");
        EXPECT_EQ(client.readLine(), "+OK begin TLS");
        ASSERT_TRUE(client.encrypt()) << server.log().toStdString();
        client.write("USER alice");
        EXPECT_EQ(client.readLine(), "+OK");
        EXPECT_EQ(server.transcript(), "STLS\r\nUSER alice\r\n");
    }
}

TEST(ScriptedServer, PlaysTheScriptToEveryConnection) {
    ScriptedServer server(kLogOn);
    ASSERT_TRUE(server.running()) << server.report().toStdString();
    // The same script is played to each connection in turn; transcript(connection) is numbered
    // from 1.
    for (int connection = 1; connection <= 2; ++connection) {
        Client client(server);
        EXPECT_EQ(client.readLine(), "+OK ready");
        client.write("USER alice");
        EXPECT_EQ(client.readLine(), "+OK");
        EXPECT_EQ(server.transcript(connection), "USER alice\r\n");
    }
}

TEST(ScriptedServer, ReportsABadScript) {
    // A step built from a JSON object with an unknown key: the server does not start and its
    // report names the step, counting from 1.
    ScriptedServer server({ScriptStep{QJsonObject{{QStringLiteral("dance"), true}}}});
    EXPECT_FALSE(server.running());
    EXPECT_TRUE(server.report().contains(QStringLiteral("step 1")))
        << server.report().toStdString();
}

} // namespace
