// The real kestrix-agent's local POP3 server with a real mail server behind it: e-mail programs
// (Python's poplib, fetchmail, a plain client) log in as "user%server", the log-in collects
// the account's mail from Dovecot and filters it, and what the e-mail program collects or
// deletes reaches the mail store, the UID table and Dovecot only at QUIT.
#include "tests/agent/localpopfixture.h"
#include "tests/support/relay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <list>

namespace {

using KestrixTest::AgentLocalPop;
using KestrixTest::BlockingPop;
using namespace std::chrono_literals;

// The agent gives the same refusal whether the user, the server or the password is wrong, as
// LogInTable shows.
const QByteArray kAccepted = "+OK Password accepted\r\n";
const QByteArray kRefused = "-ERR Username or password not recognized\r\n";

// An empty list gives false, so a store or UID table that stayed empty fails the check instead of
// passing.
bool allEndWith(const std::vector<std::string>& rows, const std::string& end) {
    return !rows.empty() && std::all_of(rows.begin(), rows.end(),
                                        [&](const std::string& row) { return row.ends_with(end); });
}

// Header and body of a RETR answer as sent (stuffed), without "+OK" line and final ".".
std::pair<QByteArray, QByteArray> headerAndBody(const QByteArray& retr) {
    // Skips the status line and chops the final ".\r\n". For example, "+OK
    // x\r\nH\r\n\r\nB\r\n.\r\n" leaves "H\r\n\r\nB\r\n", which splits into header "H" and body
    // "B\r\n".
    const QByteArray text = retr.mid(retr.indexOf("\r\n") + 2).chopped(3);
    const qsizetype blank = text.indexOf("\r\n\r\n");
    return {text.left(blank), text.mid(blank + 4)};
}

QByteArray retrFromDovecot(quint16 port, int number) {
    // Reads the message straight from Dovecot for comparison. A failed USER or PASS shows up as an
    // -ERR or empty RETR answer.
    BlockingPop dovecot(port);
    (void)dovecot.ask("USER alice");
    (void)dovecot.ask("PASS s3cret pass");
    return dovecot.askMany("RETR " + QByteArray::number(number));
}

TEST_F(AgentLocalPop, PoplibCollectsEachMessageOnce) {
    const std::int64_t alice = prepareHome({Account{}}).front();
    startAgent();
    const auto read = [&] {
        return KestrixTest::runProgram(
            KestrixTest::python(),
            {QStringLiteral(KESTRIX_SOURCE_DIR "/tests/servers/readmail.py"), "pop3", "plain",
             QString::number(agentPort()), "alice%127.0.0.1", "s3cret pass"});
    };
    // The first run must list both messages. The second must list none, because the first
    // collected them.
    const KestrixTest::ProgramRun first = read();
    ASSERT_EQ(first.exitCode, 0) << first.errors.toStdString() << log().toStdString();
    EXPECT_EQ(first.output.count('\n'), 2) << first.output.toStdString();
    // Collected: retrieved, no longer to deliver.
    EXPECT_EQ(stored(alice).size(), 2u);
    // "=1 0": retrieved, and no longer to deliver.
    EXPECT_TRUE(allEndWith(stored(alice), "=1 0")) << testing::PrintToString(stored(alice));
    const KestrixTest::ProgramRun second = read();
    ASSERT_EQ(second.exitCode, 0) << second.errors.toStdString();
    EXPECT_EQ(second.output.trimmed(), "") << "offered twice";
}

TEST_F(AgentLocalPop, RetrServesDovecotsBytesWithTheReportHeadersAndOnlyQuitChangesAnything) {
    const std::int64_t alice = prepareHome({Account{}}).front();
    startAgent();
    {
        // Before USER and PASS, STAT is refused. The block closes this connection before the real
        // log-in.
        BlockingPop early(agentPort());
        EXPECT_TRUE(early.ask("STAT").startsWith("-ERR"));
    }
    auto client = logIn("alice%127.0.0.1");
    ASSERT_EQ(passAnswer, kAccepted) << log().toStdString();
    // Two messages with a non-zero size in octets.
    EXPECT_TRUE(QRegularExpression("^\\+OK 2 [1-9][0-9]*\r\n$")
                    .match(QString::fromLatin1(client->ask("STAT")))
                    .hasMatch());
    const auto [header, body] = headerAndBody(client->askMany("RETR 1"));
    const auto [theirHeader, theirBody] = headerAndBody(retrFromDovecot(myDovecot->pop3Port(), 1));
    // Dovecot's header, the filter's two lines, the blank line, Dovecot's body; the body line
    // "." stuffed as it was.
    EXPECT_TRUE(header.startsWith(theirHeader + "\r\nX-Kestrix-Status: ")) << header.toStdString();
    EXPECT_TRUE(header.contains("\r\nX-Kestrix-Result: ")) << header.toStdString();
    EXPECT_EQ(body, theirBody);
    // Both bodies still hold the stuffed ".." line, so the agent passed it on neither unstuffed
    // nor dropped.
    EXPECT_TRUE(body.contains("\r\n..\r\n")) << body.toStdString();

    // A connection dropped after RETR changes nothing: both are offered again.
    client->drop();
    client = logIn("alice%127.0.0.1");
    ASSERT_EQ(passAnswer, kAccepted);
    EXPECT_TRUE(client->ask("STAT").startsWith("+OK 2 "));
    // "=0 1": even though RETR sent the first message, it is still not retrieved and still to
    // deliver.
    EXPECT_TRUE(allEndWith(stored(alice), "=0 1")) << testing::PrintToString(stored(alice));
    // RSET takes the deletion back: QUIT schedules nothing.
    EXPECT_EQ(client->ask("DELE 1"), "+OK Scheduled deletion\r\n");
    EXPECT_EQ(client->ask("RSET"), "+OK Cancelled deletions\r\n");
    EXPECT_EQ(client->ask("QUIT"), "+OK Vale\r\n");
    EXPECT_TRUE(client->waitUntilClosed());
    // No UID is scheduled for deletion, and Dovecot keeps both messages.
    EXPECT_TRUE(allEndWith(uidRows(alice), "=0")) << testing::PrintToString(uidRows(alice));
    EXPECT_TRUE(allEndWith(stored(alice), "=0 1"));
    EXPECT_EQ(myDovecot->messages(QStringLiteral("alice")).size(), 2);
}

TEST_F(AgentLocalPop, FetchmailCollectsAndItsDeletionsReachDovecot) {
    const std::int64_t alice = prepareHome({Account{}}).front();
    startAgent();
    QTemporaryDir work(QStringLiteral("/tmp/kxlp-XXXXXX"));
    struct Mode {
        QStringList options;
        bool deletes;
    };
    int round = 0;
    // Three rounds, using fetchmail's options: -k keeps messages on the server, no option deletes
    // what was collected, and -a fetches all, also deleting. deletes records which rounds should
    // schedule deletions.
    for (const Mode& mode : {Mode{{"-k"}, false}, Mode{{}, true}, Mode{{"-a"}, true}}) {
        SCOPED_TRACE(mode.options.join(" ").toStdString());
        // round is increased here, so rounds 2 and 3 first deliver their own "round 2" or "round
        // 3" pair. Round 1 collects firstMessages.
        if (round++ > 0) {
            ASSERT_TRUE(myDovecot->deliver(
                QStringLiteral("alice"),
                {"Subject: round " + QByteArray::number(round) + "\r\n\r\none\r\n",
                 "Subject: round " + QByteArray::number(round) + "\r\n\r\ntwo\r\n"}));
        }
        const QString folder = work.filePath(QStringLiteral("run%1").arg(round));
        const KestrixTest::ProgramRun run = KestrixTest::runProgram(
            QStringLiteral("bash"),
            QStringList{KestrixTest::testServerScript(QStringLiteral("fetchmail.sh")), folder,
                        "127.0.0.1", QString::number(agentPort()), "alice%127.0.0.1", "s3cret pass",
                        "plain"} +
                mode.options);
        ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString() << log().toStdString();
        // Each round collects its own two messages, with the report headers: none twice.
        const QStringList files = QDir(folder + "/out").entryList(QDir::Files);
        // Exactly two files shows that no message from an earlier round was fetched again.
        ASSERT_EQ(files.size(), 2);
        for (const QString& file : files) {
            const QByteArray text = KestrixTest::readFile(folder + "/out/" + file);
            EXPECT_TRUE(text.contains("X-Kestrix-Status: ")) << text.toStdString();
            EXPECT_TRUE(text.contains("X-Kestrix-Result: ")) << text.toStdString();
        }
        if (mode.deletes) {
            // Scheduled at QUIT; the next fetch takes them off the server.
            const auto rows = uidRows(alice);
            const auto inDovecot = myDovecot->messages(QStringLiteral("alice"));
            ASSERT_GE(inDovecot.size(), 2);
            // The newest two messages in Dovecot are this round's. Each one's UIDL must appear in
            // the UID table marked "=1".
            for (qsizetype at = inDovecot.size() - 2; at < inDovecot.size(); ++at) {
                const std::string row = inDovecot[at].uidl.toStdString() + "=1";
                EXPECT_NE(std::find(rows.begin(), rows.end(), row), rows.end())
                    << row << " in " << testing::PrintToString(rows);
            }
        }
    }
    // The next log-in's fetch deletes what fetchmail deleted; only what -k kept stays.
    auto client = logIn("alice%127.0.0.1");
    ASSERT_EQ(passAnswer, kAccepted);
    EXPECT_EQ(client->ask("STAT"), "+OK 0 0\r\n");
    const auto left = myDovecot->messages(QStringLiteral("alice"));
    ASSERT_EQ(left.size(), 2);
    // Only the two messages kept by the -k round remain.
    EXPECT_EQ(left[0].subject, "first");
    EXPECT_EQ(left[1].subject, "second");
    EXPECT_TRUE(allEndWith(stored(alice), "=1 0"));
}

TEST_F(AgentLocalPop, LogInTable) {
    // bob's password is in no keyring: Dovecot judges the one sent.
    ASSERT_TRUE(myDovecot->deliver(QStringLiteral("bob"), {"Subject: for bob\r\n\r\nhi\r\n"}));
    prepareHome({Account{},
                 {.user = "bob", .password = "", .stored = false},
                 {.user = "a%b", .password = "other"}});
    startAgent();
    struct Case {
        const char* user;
        const char* password;
        const char* answer;
        const char* stat; // after an accepted log-in
    };
    // Refused cases: a wrong or differently cased password, an upper-case user, a server name
    // other than the account's, and bob's wrong password as judged by Dovecot.
    for (const Case& c : std::vector<Case>{
             {"alice%127.0.0.1", "s3cret pass", kAccepted, "+OK 2 "},
             {"alice%127.0.0.1", "s3cret", kRefused, ""},
             {"alice%127.0.0.1", "S3CRET PASS", kRefused, ""},
             {"ALICE%127.0.0.1", "s3cret pass", kRefused, ""},
             {"alice%mail.example.org", "s3cret pass", kRefused, ""},
             {"a%b%127.0.0.1", "other", kAccepted, "+OK 0 0"},
             {"bob%127.0.0.1", "bob pw", kAccepted, "+OK 1 "},
             {"bob%127.0.0.1", "bob", kRefused, ""},
         }) {
        SCOPED_TRACE(std::string(c.user) + " / " + c.password);
        auto client = logIn(c.user, c.password);
        EXPECT_EQ(passAnswer, c.answer) << log().toStdString();
        // Only accepted cases give a STAT prefix to check.
        if (*c.stat) {
            EXPECT_TRUE(client->ask("STAT").startsWith(c.stat));
        }
    }
    BlockingPop nameless(agentPort());
    EXPECT_EQ(nameless.ask("USER"), "-ERR Bye bye Nemo\r\n");
    // The password sent for bob was used and forgotten: in no file of the agent's, nor the log.
    EXPECT_TRUE(KestrixTest::filesContaining(myHome.root(), "bob pw").isEmpty());
    EXPECT_TRUE(KestrixTest::filesContaining(theKeyring->home(), "bob pw").isEmpty());
    // Dovecot's log shows bob's log-in, so the password the client sent was passed on.
    EXPECT_TRUE(myDovecot->waitForLog("Login: user=<bob>"));
}

TEST_F(AgentLocalPop, ConnectionsAreBoundedAndAnsweredInOrder) {
    prepareHome({Account{}});
    startAgent();
    // Twenty are served; the rest hear "-ERR" and are closed.
    std::list<BlockingPop> clients;
    for (int i = 0; i < 25; ++i)
        clients.emplace_back(agentPort());
    int greeted = 0;
    int refused = 0;
    for (BlockingPop& client : clients) {
        if (client.greeting().startsWith("+OK Welcome"))
            ++greeted;
        else if (client.greeting().startsWith("-ERR") && client.waitUntilClosed())
            ++refused;
    }
    EXPECT_EQ(greeted, 20);
    EXPECT_EQ(refused, 5);
    // Destroying the clients closes all 25 sockets.
    clients.clear();

    // The agent frees the places of the closed connections as it hears of their ends.
    std::unique_ptr<BlockingPop> served;
    QElapsedTimer waited;
    waited.start();
    // Reconnects until a greeting starts with "+OK". The agent gets ten seconds to notice the
    // closed connections.
    while (!served || !served->greeting().startsWith("+OK")) {
        ASSERT_LT(waited.elapsed(), 10000) << "the closed connections keep their places";
        served = std::make_unique<BlockingPop>(agentPort());
    }
    BlockingPop& pipelined = *served;
    // Three commands in one write. The answers must come back in order: the CAPA list, the refusal
    // of USER with no name, then an -ERR line.
    pipelined.send("CAPA\r\nUSER\r\nNOOP\r\n");
    EXPECT_EQ(pipelined.line(), "+OK Capability list follows\r\n");
    // Drains the capability lines up to "." or a timeout.
    for (QByteArray line = pipelined.line(); line != ".\r\n" && !line.isEmpty();
         line = pipelined.line()) {
    }
    EXPECT_EQ(pipelined.line(), "-ERR Bye bye Nemo\r\n");
    EXPECT_TRUE(pipelined.line().startsWith("-ERR"));

    BlockingPop longLine(agentPort());
    // A 100 KiB line must be refused, and the connection closed.
    longLine.send("USER " + QByteArray(100 * 1024, 'a') + "\r\n");
    EXPECT_TRUE(longLine.line().startsWith("-ERR"));
    EXPECT_TRUE(longLine.waitUntilClosed());

    // Connections to the agent's port on every other address, leaving out loopback and link-local,
    // must get no greeting.
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.isLoopback() || address.isLinkLocal())
            continue;
        SCOPED_TRACE(address.toString().toStdString());
        BlockingPop outside(agentPort(), address);
        EXPECT_TRUE(outside.greeting().isEmpty());
    }
}

TEST_F(AgentLocalPop, AThrottledFetchStillAnswersPassByFifteenSeconds) {
    // A message that takes about a minute through the relay.
    ASSERT_TRUE(myDovecot->deliver(
        QStringLiteral("alice"),
        {"Subject: large\r\n\r\n" + (QByteArray(76, 'x') + "\r\n").repeated(1600)}));
    // The relay stands between the agent and Dovecot and throttles the stream.
    KestrixTest::TestRelay relay(myDovecot->pop3Port(),
                                 {.kind = KestrixTest::RelayFault::Throttle, .bytes = 2000});
    ASSERT_TRUE(relay.running()) << relay.report().toStdString();
    prepareHome({{.port = relay.port()}});
    startAgent();
    QElapsedTimer timer;
    timer.start();
    auto client = logIn("alice%127.0.0.1");
    EXPECT_EQ(passAnswer, kAccepted);
    // A coarse timer may fire a little early; the bound is for a slow machine.
    EXPECT_GE(timer.elapsed(), 14000);
    EXPECT_LT(timer.elapsed(), 20000);
    EXPECT_TRUE(client->ask("STAT").startsWith("+OK "));
}

TEST_F(AgentLocalPop, AnUnreachableServerReleasesPassWhenTheFetchStops) {
    prepareHome({Account{}});
    // Dovecot is stopped before the agent starts, so the fetch fails at once.
    ASSERT_TRUE(myDovecot->kill());
    startAgent();
    QElapsedTimer timer;
    timer.start();
    auto client = logIn("alice%127.0.0.1");
    EXPECT_EQ(passAnswer, kAccepted);
    EXPECT_LT(timer.elapsed(), 10000) << "waited for the fifteen seconds, not the fetch";
    // Nothing could be fetched, so nothing is offered.
    EXPECT_EQ(client->ask("STAT"), "+OK 0 0\r\n");
}

TEST_F(AgentLocalPop, APortTakenIsLoggedAndTheLaunchGoesOn) {
    prepareHome({Account{}});
    QTcpServer taken;
    // The agent's port is taken before launch. The ready line must still come, with the failure
    // logged.
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, agentPort()));
    startAgent();
    EXPECT_TRUE(log().contains("The local POP3 server cannot listen on port " +
                               QByteArray::number(agentPort()) + ": "))
        << log().toStdString();
}

TEST_F(AgentLocalPop, FilterOnLaunchCollectsTheAccountAboutFiveSecondsAfterTheStart) {
    // FilterOnLaunch is passed through prepareHome's settings.
    const std::int64_t alice = prepareHome({Account{}}, {{"FilterOnLaunch", "1"}}).front();
    QElapsedTimer sinceStart;
    sinceStart.start();
    startAgent();
    // Allows up to a minute for the launch fetch to reach Dovecot.
    ASSERT_TRUE(myDovecot->waitForLog("Login: user=<alice>", 60s)) << log().toStdString();
    // A coarse timer may fire up to 5% early.
    EXPECT_GE(sinceStart.elapsed(), 4750);
    ASSERT_TRUE(myAgent->waitForLog("ACCOUNTS: Done with alice")) << log().toStdString();
    EXPECT_EQ(stored(alice).size(), 2u);
    const QByteArray text = log();
    EXPECT_EQ(text.count("Triggering Filtering Schedule"), 1);
    // The fetch must start before the account is done, and be triggered only once.
    EXPECT_LT(text.indexOf("Starting to fetch."), text.indexOf("ACCOUNTS: Done with alice"));
}

} // namespace
