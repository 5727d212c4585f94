// Agent tests of the local POP3 server from outside: the real kestrix-agent on a private home and
// a test port, a private Dovecot behind it as the account's real server, the account's password
// in a private GNOME Keyring, and a plain blocking POP3 client.
//
// The keychain library keeps the session bus it first reached for the life of the process: the
// suite has one keyring, and ctest runs each test in a process of its own.
#pragma once

#include "tests/agent/agentprocess.h"
#include "tests/support/dovecot.h"
#include "tests/support/keyring.h"
#include "tests/support/ports.h"
#include "tests/support/testenv.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Bytes as text in the tests' failure messages.
inline void PrintTo(const QByteArray& bytes, std::ostream* out) {
    *out << '"' << bytes.toStdString() << '"';
}

namespace KestrixTest {

// A POP3 client that waits for each answer (the agent runs in its own process).
class BlockingPop {
public:
    explicit BlockingPop(quint16 port, const QHostAddress& host = QHostAddress::LocalHost);

    [[nodiscard]] const QByteArray& greeting() const { return myGreeting; }
    // Sends the line (CRLF added) and returns the first line of the answer, CRLF included; empty
    // when none came in time or the connection closed.
    QByteArray ask(const QByteArray& line);
    // The whole multi-line answer to the line, up to and with its "." line.
    QByteArray askMany(const QByteArray& line);
    // The next line received, CRLF included; empty when none came in time.
    QByteArray line(std::chrono::milliseconds allowed = std::chrono::seconds(30));
    void send(const QByteArray& bytes);
    [[nodiscard]] bool
    waitUntilClosed(std::chrono::milliseconds allowed = std::chrono::seconds(10));
    void drop() { mySocket.abort(); }

private:
    QTcpSocket mySocket;
    QByteArray myBuffer;
    QByteArray myGreeting;
};

// The messages every test starts with in Dovecot; the first has a body line ".".
[[nodiscard]] QList<QByteArray> firstMessages();

class AgentLocalPop : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite() { theKeyring.reset(); }
    void SetUp() override;

    // The account "alice" of Dovecot, proxied (or a helper account, which the agent fetches for
    // an e-mail program that collects from the server itself), reached through the port
    // (Dovecot's POP3 by default), its password stored in the keyring.
    struct Account {
        std::string user = "alice";
        std::string password = "s3cret pass";
        bool stored = true;
        quint16 port = 0;
        bool proxied = true;
    };
    // Writes the home's data as the desktop program would: the accounts, the agent's port, the
    // test authority and the settings given, with debug mode on. Returns each account's id.
    std::vector<std::int64_t>
    prepareHome(const std::vector<Account>& accounts,
                const std::vector<std::pair<std::string, std::string>>& settings = {});
    // Starts the agent and waits for its ready line.
    void startAgent();
    [[nodiscard]] quint16 agentPort() const { return myPorts.port(0); }

    // A client of the agent after USER name and PASS password; the PASS answer in passAnswer.
    std::unique_ptr<BlockingPop> logIn(const std::string& name,
                                       const std::string& password = "s3cret pass");
    // "uid=retrieved deliver" of each stored message of the account, in UID order.
    [[nodiscard]] std::vector<std::string> stored(std::int64_t account) const;
    // "uid=scheduled_for_deletion" of each UID row of the account, in UID order.
    [[nodiscard]] std::vector<std::string> uidRows(std::int64_t account) const;
    [[nodiscard]] QString emailFile() const;
    [[nodiscard]] QByteArray log() const { return readFile(agentLog(myHome)); }

    static inline std::unique_ptr<PrivateKeyring> theKeyring;
    PortBlock myPorts;
    std::unique_ptr<TestDovecot> myDovecot;
    ScopedXdgHome myHome;
    std::unique_ptr<AgentProcess> myAgent;
    QByteArray passAnswer;
};

} // namespace KestrixTest
