/*
 * Implements the blocking POP3 client and the fixture's set-up and data helpers. BlockingPop keeps
 * whatever the socket delivers in a buffer and hands it out one CRLF-ended line at a time, and ask
 * and askMany are built on line. The suite shares one private keyring. Each test gets a Dovecot
 * with alice and bob and alice's first two messages. prepareHome writes the accounts and settings
 * through the program's own data layer and then forgets every table and model, and startAgent must
 * come after it. stored and uidRows read the agent's email database back as "uid=…" text rows.
 */
#include "tests/agent/localpopfixture.h"

#include "model/coremodels.h"
#include "model/settings.h"
#include "persistence/database.h"
#include "persistence/model.h"
#include "retrieval/accountmodels.h"
#include "retrieval/accounts.h"
#include "startup/programdata.h"
#include "tests/support/testca.h"

#include <QDeadlineTimer>

namespace KestrixTest {

namespace {

// The log line that startAgent waits for before any test talks to the agent.
const QByteArray kReady = "Kestrix Agent v. " KESTRIX_VERSION " ready.";

// Forgets every database, table and model, as a program that ends.
void forgetData() {
    // Called at the end of prepareHome, so that nothing ProgramData::open set up stays live in the
    // test process while the agent uses the same home.
    CoreModels::reset();
    DatabaseGlobals::removeAllTables();
    OVModelGlobals::removeAllModels();
}

} // namespace

BlockingPop::BlockingPop(quint16 port, const QHostAddress& host) {
    // NoProxy keeps a proxy configured on the machine from taking over connections to the local
    // agent or Dovecot.
    mySocket.setProxy(QNetworkProxy::NoProxy);
    mySocket.connectToHost(host, port);
    // The greeting stays empty when the connection fails within ten seconds or no line comes in
    // ten more, and tests read an empty greeting as "not served".
    if (mySocket.waitForConnected(10000))
        myGreeting = line(std::chrono::seconds(10));
}

void BlockingPop::send(const QByteArray& bytes) {
    mySocket.write(bytes);
    mySocket.waitForBytesWritten(10000);
}

// A complete line already in the buffer is returned before the socket is read again, so pipelined
// answers come out one per call. For example, a buffer "+OK a\r\n+OK b\r\n" gives "+OK a\r\n" now
// and "+OK b\r\n" next time without waiting.
QByteArray BlockingPop::line(std::chrono::milliseconds allowed) {
    const QDeadlineTimer deadline(allowed);
    for (;;) {
        const qsizetype end = myBuffer.indexOf("\r\n");
        if (end >= 0) {
            const QByteArray out = myBuffer.left(end + 2);
            myBuffer.remove(0, end + 2);
            return out;
        }
        // Once the socket is no longer connected, this returns empty at once, even when a partial
        // line without CRLF is still buffered.
        if (deadline.hasExpired() || mySocket.state() != QAbstractSocket::ConnectedState)
            return {};
        // The wait is at least 1 ms, and a wait that times out goes back round to the deadline and
        // state checks.
        if (mySocket.waitForReadyRead(
                static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))))
            myBuffer += mySocket.readAll();
    }
}

QByteArray BlockingPop::ask(const QByteArray& line) {
    send(line + "\r\n");
    return this->line();
}

QByteArray BlockingPop::askMany(const QByteArray& line) {
    QByteArray answer = ask(line);
    // An -ERR or empty first answer has no body, so nothing more is read.
    if (!answer.startsWith("+OK"))
        return answer;
    // Lines are collected until the lone "." line or until line times out and returns empty. They
    // stay byte-stuffed, as received.
    for (QByteArray next = this->line(); !next.isEmpty(); next = this->line()) {
        answer += next;
        if (next == ".\r\n")
            break;
    }
    return answer;
}

bool BlockingPop::waitUntilClosed(std::chrono::milliseconds allowed) {
    const QDeadlineTimer deadline(allowed);
    // Polls in 50 ms steps and drains incoming data, so the socket notices the peer's close. The
    // drained bytes stay in the buffer.
    while (mySocket.state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired()) {
        if (mySocket.waitForReadyRead(50))
            myBuffer += mySocket.readAll();
    }
    return mySocket.state() == QAbstractSocket::UnconnectedState;
}

// The first body has a line holding only ".", which the RETR test expects to see stuffed as "..".
QList<QByteArray> firstMessages() {
    return {
        "From: ann@example.org\r\nTo: alice@example.org\r\nSubject: first\r\n"
        "Message-ID: <first@example.org>\r\n\r\nHello Alice,\r\n.\r\nthe line above is a dot.\r\n",
        "From: ann@example.org\r\nTo: alice@example.org\r\nSubject: second\r\n"
        "Message-ID: <second@example.org>\r\n\r\nSee you tomorrow.\r\n"};
}

void AgentLocalPop::SetUpTestSuite() {
    // One keyring for the whole suite, released in TearDownTestSuite.
    theKeyring = std::make_unique<PrivateKeyring>();
    ASSERT_TRUE(theKeyring->running()) << theKeyring->report().toStdString();
}

void AgentLocalPop::SetUp() {
    ASSERT_TRUE(myPorts.valid()) << myPorts.error().toStdString();
    // alice's password matches Account's and logIn's defaults. bob's is never stored in the
    // keyring.
    myDovecot = std::make_unique<TestDovecot>(QList<MailUser>{
        {QStringLiteral("alice"), "s3cret pass"}, {QStringLiteral("bob"), "bob pw"}});
    ASSERT_TRUE(myDovecot->running()) << myDovecot->report().toStdString();
    ASSERT_TRUE(myDovecot->deliver(QStringLiteral("alice"), firstMessages()))
        << myDovecot->report().toStdString();
}

std::vector<std::int64_t>
AgentLocalPop::prepareHome(const std::vector<Account>& accounts,
                           const std::vector<std::pair<std::string, std::string>>& settings) {
    // Opens the home's data in this process so that records can be written as the desktop program
    // would.
    ProgramData::open();
    std::vector<std::int64_t> ids;
    for (const Account& wanted : accounts) {
        auto account = std::dynamic_pointer_cast<AccountRecord>(
            AccountModels::accountsTable()->getNewRecord());
        account->setDescription(wanted.user);
        account->setUsername(wanted.user);
        account->setMailserver("127.0.0.1");
        // A port of 0 selects Dovecot's POP3 port. The throttle test passes its relay's port
        // instead.
        account->setOriginalPort(wanted.port ? wanted.port : myDovecot->pop3Port());
        account->setUseCustomPort(true);
        account->setProxied(wanted.proxied);
        account->save();
        // An account with stored false keeps no password, so the agent has only the one a client
        // sends.
        if (wanted.stored) {
            account->setPassword(wanted.password);
            account->save();
        }
        // Checks the password read back, so a keyring that did not keep it fails here and not
        // later at log-in.
        EXPECT_EQ(account->password(), wanted.stored ? wanted.password : std::string());
        ids.push_back(account->accountID());
    }
    const SettingsDBModelPtr model = CoreModels::SettingsModel();
    // The agent's local POP3 server uses the block's first port, the same one logIn connects to.
    model->setValue(std::string(SettingsKeys::POPProxyPort), OVVariant(int(agentPort())));
    model->setValue(std::string(SettingsKeys::CAFile), testCaCertificate().toStdString());
    for (const auto& [key, value] : settings)
        model->setValue(key, value);
    model->save();
    forgetData();
    turnDebugModeOn(myHome);
    return ids;
}

void AgentLocalPop::startAgent() {
    myAgent = std::make_unique<AgentProcess>(myHome);
    ASSERT_TRUE(myAgent->waitForLog(kReady)) << log().toStdString();
}

std::unique_ptr<BlockingPop> AgentLocalPop::logIn(const std::string& name,
                                                  const std::string& password) {
    auto client = std::make_unique<BlockingPop>(agentPort());
    EXPECT_TRUE(client->greeting().startsWith("+OK")) << client->greeting().toStdString();
    EXPECT_EQ(client->ask(QByteArray::fromStdString("USER " + name)), "+OK Username accepted\r\n");
    // The PASS answer is kept rather than checked, because both accepted and refused log-ins
    // return the client.
    passAnswer = client->ask(QByteArray::fromStdString("PASS " + password));
    return client;
}

QString AgentLocalPop::emailFile() const {
    return myHome.data() + QStringLiteral("/Orvale Media/Kestrix 2/Kestrix Email.db");
}

std::vector<std::string> AgentLocalPop::stored(std::int64_t account) const {
    // ifnull(flag = 1, 0) gives 1 only for a stored 1, and 0 for NULL or any other value. A row
    // then reads like "7=1 0", meaning retrieved and no longer to deliver.
    return pairs(emailFile(),
                 "SELECT uid, ifnull(retrieved = 1, 0) || ' ' || ifnull(deliver = 1, 0) "
                 "FROM email WHERE accountID = " +
                     std::to_string(account) + " ORDER BY uid");
}

std::vector<std::string> AgentLocalPop::uidRows(std::int64_t account) const {
    // Same form, with a single flag, e.g. "7=1" for a UID scheduled for deletion.
    return pairs(emailFile(),
                 "SELECT uid, ifnull(scheduled_for_deletion = 1, 0) FROM uids_refactored "
                 "WHERE account_id = " +
                     std::to_string(account) + " ORDER BY uid");
}

} // namespace KestrixTest
