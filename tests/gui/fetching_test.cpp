// Filtering started and stopped from the desktop program with the real kestrix-agent: the
// accounts are a private Dovecot's, their passwords in a private GNOME Keyring, and a relay that
// slows a connection down keeps a fetch going for as long as the test needs it.
#include "desktop/idlestatus.h"
#include "model/settings.h"
#include "retrieval/accounts.h"
#include "startup/programdata.h"
#include "tests/gui/realagentfixture.h"
#include "tests/support/dovecot.h"
#include "tests/support/keyring.h"
#include "tests/support/relay.h"
#include "tests/support/testca.h"

#include <QProgressBar>
#include <QToolButton>

#include <algorithm>
#include <csignal>

namespace {

using KestrixTest::kAgent;
using KestrixTest::kAgentStart;
using KestrixTest::waitFor;

[[maybe_unused]] const ::testing::Environment* const theKeyring =
    ::testing::AddGlobalTestEnvironment(
        std::make_unique<KestrixTest::KeyringEnvironment>().release());

// A message of about the size given.
QByteArray message(const QByteArray& subject, int size = 0) {
    QByteArray text = "From: ann@example.org\r\nTo: me@example.org\r\nSubject: " + subject +
                      "\r\nMessage-ID: <" + subject + "@example.org>\r\n\r\nHello.\r\n";
    while (text.size() < size)
        text += "Some words to make the message longer than a quick fetch.\r\n";
    return text;
}

// Throttled to this, a message of kSlowSize takes several seconds to come.
constexpr qint64 kSlowRate = 16 * 1024;
constexpr int kSlowSize = 64 * 1024;
const std::string kFetchStarts = "Starting to fetch.";

class FetchingTest : public KestrixTest::RealAgentTest {
protected:
    void SetUp() override {
        RealAgentTest::SetUp();
        ASSERT_TRUE(myPorts.valid()) << myPorts.error().toStdString();
        ASSERT_TRUE(myDovecot.running()) << myDovecot.report().toStdString();
    }

    std::vector<std::int64_t> prepareHome(const std::vector<Account>& accounts) {
        return RealAgentTest::prepareHome(accounts, myPorts.port(0));
    }
    static void setEnabled(std::int64_t id, bool enabled) {
        // As the preferences window does: the record of the accounts model, which the agent hears
        // about.
        for (const auto& [key, value] : AccountModels::accountsModel()->data()) {
            if (const auto account = value.toObject<AccountRecord>();
                account && account->accountID() == id) {
                account->setEnabled(enabled);
                account->save();
                return;
            }
        }
        ADD_FAILURE() << "no account " << id;
    }
    // The subjects stored for the account.
    [[nodiscard]] std::vector<std::string> stored(std::int64_t account) const {
        std::vector<std::string> subjects;
        for (const std::string& pair : KestrixTest::pairs(
                 myHome.data() + QStringLiteral("/Orvale Media/Kestrix 2/Kestrix Email.db"),
                 "SELECT subjectF, emailid FROM email WHERE accountid = " +
                     std::to_string(account) + " ORDER BY subjectF"))
            subjects.push_back(pair.substr(0, pair.find('=')));
        return subjects;
    }
    // Waits until the agent stopped fetching and the status line says so.
    [[nodiscard]] bool fetchEnded(const QString& accounts) {
        return waitFor(
            [&] {
                const KestrixAgentPeerPtr agent = myApp->connectedAgent();
                if (!agent || agent->isFetching() || !agent->fetchState().lastFetchTime())
                    return false;
                return status() ==
                       QStringLiteral("Last mail fetch: ") +
                           IdleStatus::shortTime(agent->fetchState().lastFetchTime()->dateTime()) +
                           QStringLiteral(". ") + accounts;
            },
            kAgentStart);
    }
    template <typename T> T* control(const char* name) {
        return myApp->mainWindow().findChild<T*>(QLatin1String(name));
    }

    KestrixTest::PortBlock myPorts;
    KestrixTest::TestDovecot myDovecot{
        QList<KestrixTest::MailUser>{{"alice", "alice-pw"}, {"bob", "bob-pw"}}};
    KestrixTest::TestRelay mySlowBob{
        myDovecot.pop3Port(), {.kind = KestrixTest::RelayFault::Throttle, .bytes = kSlowRate}};
};

// Ctrl+T starts filtering and Ctrl+. would stop it; an account turned off in the desktop is
// skipped by the running agent at the next Ctrl+T.
TEST_F(FetchingTest, CtrlTFetchesTheEnabledAccountsOnly) {
    ASSERT_TRUE(mySlowBob.running()) << mySlowBob.report().toStdString();
    const auto ids = prepareHome({{"alice", myDovecot.pop3Port()}, {"bob", mySlowBob.port()}});
    const std::int64_t alice = ids[0], bob = ids[1];
    ASSERT_TRUE(myDovecot.deliver("alice", {message("alice-1")}));
    ASSERT_TRUE(myDovecot.deliver("bob", {message("bob-1", kSlowSize)}));
    startWithRealAgent();
    ASSERT_TRUE(waitFor([&] { return acceptedAgent(); }, kAgentStart));
    ASSERT_TRUE(waitFor([&] { return status() == "2 proxy accounts."; }, 5000));

    press(Qt::Key_T, Qt::ControlModifier);
    EXPECT_EQ(status(), "Starting...");
    ASSERT_TRUE(waitFor([&] { return startStopText() == "Stop Filtering"; }, kAgentStart));
    EXPECT_EQ(startStop()->shortcut(), QKeySequence(QStringLiteral("Ctrl+.")));
    EXPECT_TRUE(startStop()->isEnabled());
    EXPECT_TRUE(control<QProgressBar>("filterThermometer")->isVisible());
    ASSERT_TRUE(fetchEnded("2 proxy accounts."));
    EXPECT_EQ(startStopText(), "Start Filtering");
    EXPECT_EQ(stored(alice), std::vector<std::string>{"alice-1"});
    EXPECT_EQ(stored(bob), std::vector<std::string>{"bob-1"});

    // Alice turned off while the agent runs: her new mail stays on the server.
    setEnabled(alice, false);
    ASSERT_TRUE(myDovecot.deliver("alice", {message("alice-2")}));
    ASSERT_TRUE(myDovecot.deliver("bob", {message("bob-2", kSlowSize)}));
    press(Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return startStopText() == "Stop Filtering"; }, kAgentStart));
    ASSERT_TRUE(fetchEnded("1 proxy account."));
    EXPECT_EQ(stored(alice), std::vector<std::string>{"alice-1"});
    EXPECT_EQ(stored(bob), (std::vector<std::string>{"bob-1", "bob-2"}));
    EXPECT_EQ(myDovecot.messages("alice").size(), 2);
    EXPECT_EQ(agentLogged(kFetchStarts), 2);
}

// Every account off: the user is told, and the agent hears nothing. Ctrl+T comes right after the
// end of the fetch, before the event loop ran again.
TEST_F(FetchingTest, WithEveryAccountOffCtrlTTellsTheUserAndAsksTheAgentNothing) {
    const auto ids = prepareHome({{"alice", myDovecot.pop3Port()}, {"bob", myDovecot.pop3Port()}});
    const std::int64_t alice = ids[0], bob = ids[1];
    startWithRealAgent();
    ASSERT_TRUE(waitFor([&] { return acceptedAgent(); }, kAgentStart));
    press(Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return agentLogged(kFetchStarts) == 1; }, kAgentStart));
    ASSERT_TRUE(fetchEnded("2 proxy accounts."));
    setEnabled(alice, false);
    setEnabled(bob, false);
    myErrors.expect(QStringLiteral("There are no accounts enabled. You can add accounts and turn "
                                   "them on and off in the Preferences window."));
    press(Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return !myErrors.shown().isEmpty(); }, 5000));
    EXPECT_EQ(startStopText(), "Start Filtering");
    EXPECT_TRUE(startStop()->isEnabled());
    // A request after it is served, so one sent before it would have been too.
    setEnabled(bob, true);
    press(Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return agentLogged(kFetchStarts) == 2; }, kAgentStart));
    ASSERT_TRUE(fetchEnded("1 proxy account."));
    EXPECT_EQ(agentLogged(kFetchStarts), 2);
}

// The agent killed in the middle of a fetch: the desktop no longer waits for it to end.
TEST_F(FetchingTest, AnAgentKilledMidFetchResetsStartAndStop) {
    KestrixTest::TestRelay crawling(myDovecot.pop3Port(),
                                    {.kind = KestrixTest::RelayFault::Throttle, .bytes = 1024});
    ASSERT_TRUE(crawling.running()) << crawling.report().toStdString();
    prepareHome({{"bob", crawling.port()}});
    ASSERT_TRUE(myDovecot.deliver("bob", {message("bob-1", kSlowSize)}));
    startWithRealAgent();
    ASSERT_TRUE(waitFor([&] { return acceptedAgent(); }, kAgentStart));

    press(Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return startStopText() == "Stop Filtering"; }, kAgentStart));
    ASSERT_TRUE(crawling.waitForLog("connection 1: open"));
    const auto pid = KestrixTest::testAgent(kAgent, myHome.config());
    ASSERT_TRUE(pid.has_value());
    ::kill(*pid, SIGKILL);
    ASSERT_TRUE(waitFor([&] { return !myApp->client().agentConnected(); }, 5000));
    EXPECT_EQ(startStopText(), "Start Filtering");
    EXPECT_EQ(startStop()->shortcut(), QKeySequence(QStringLiteral("Ctrl+T")));
    EXPECT_TRUE(startStop()->isEnabled());
    EXPECT_EQ(control<QAction>("TBStartStop")->text(), "Start Filtering");
    EXPECT_TRUE(control<QAction>("TBStartStop")->isEnabled());
    EXPECT_FALSE(control<QProgressBar>("filterThermometer")->isVisible());
    EXPECT_EQ(control<QToolButton>("StatusCanvas1")->toolTip(),
              "Click here to start Kestrix Agent.");
    EXPECT_EQ(status(), "1 proxy account.");
}

} // namespace
