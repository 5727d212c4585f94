// The real kestrixctl: its exit codes without an agent, the lists it reads from the databases,
// adding and removing accounts, and every command against a real agent while a desktop holds
// the agent's rendezvous.
#include "link/agentlock.h"
#include "tests/ctl/ctlfixture.h"
#include "tests/link/linkfixture.h"
#include "tests/link/peer/peerprocess.h"
#include "tests/support/ports.h"

#include <QFileInfo>

#include <set>

namespace {

using CtlTest::ctl;
using CtlTest::CtlRun;
using CtlTest::describe;
using CtlTest::jsonLines;

const QByteArray kReady = "Kestrix Agent v. " KESTRIX_VERSION " ready.";

class CtlProgram : public CtlTest::CtlFixture {};

// The exit codes below follow one pattern: 2 when no agent runs, 3 when a command is refused or
// names an id that does not exist, 64 for an unknown command or missing ids, 0 otherwise.
TEST_F(CtlProgram, ExitCodesWithoutAnAgent) {
    struct Case {
        QStringList arguments;
        int code;
        const char* says; // in the output or the error output
    };
    // The cases run in order against one home. The second "senders add" of the same address gets 3
    // and "listed already" only because the case before it stored that address.
    const std::vector<Case> cases = {
        {{"status"}, 2, "Kestrix Agent is not running."},
        {{"stop"}, 2, "not running"},
        {{"quit"}, 2, "not running"},
        {{"fetch"}, 3, "There are no accounts enabled."},
        {{"accounts", "list"}, 0, ""},
        {{"messages", "list", "--json"}, 0, ""},
        {{"senders", "list"}, 0, ""},
        {{"accounts", "test", "5"}, 3, "There is no account with the id 5."},
        {{"accounts", "remove", "5"}, 3, "There is no account with the id 5."},
        {{"mark", "good", "5"}, 3, "There is no message with the id 5."},
        {{"senders", "remove", "5"}, 3, "There is no sender with the id 5."},
        {{"senders", "add", "friend@example.com"}, 0, "Added friend@example.com"},
        {{"senders", "add", "friend@example.com"}, 3, "listed already"},
        {{"log"}, 3, "There is no log at"},
        {{"frobnicate"}, 64, "unknown command"},
        {{"mark", "good"}, 64, "give one or more ids"},
        {{"--version"}, 0, "kestrixctl " KESTRIX_VERSION},
        {{"--help"}, 0, "Exit codes"},
        {{"fetch", "--help"}, 0, "--wait"},
    };
    for (const Case& c : cases) {
        const CtlRun run = ctl(c.arguments, {}, noKeyring());
        // Attaches the command line and the whole run to any failure in this pass, so a failed
        // case shows what the program printed.
        SCOPED_TRACE(c.arguments.join(' ').toStdString() + "\n" + describe(run));
        EXPECT_EQ(run.code, c.code);
        // Output and error output are joined because some messages reach one stream and some the
        // other.
        EXPECT_TRUE((run.out + run.err).contains(c.says));
    }
    // With an enabled account: the commands that need the agent say that none runs.
    const std::int64_t id = addAccount("alice", 1, "echo pw", noKeyring());
    for (const QStringList& arguments : std::vector<QStringList>{
             {"fetch"}, {"fetch", "--wait"}, {"accounts", "test", QString::number(id)}}) {
        const CtlRun run = ctl(arguments, {}, noKeyring());
        EXPECT_EQ(run.code, 2) << describe(run);
        EXPECT_TRUE(run.err.contains("Kestrix Agent is not running.")) << describe(run);
    }
}

TEST_F(CtlProgram, WithoutAnAgentStatusAnswersAtOnce) {
    // The first run creates the databases, so the timed run that follows measures only the status
    // question.
    ASSERT_EQ(ctl({"accounts", "list"}).code, 0); // the databases exist
    const CtlRun run = ctl({"status"});
    EXPECT_EQ(run.code, 2);
    // No answer is waited for; the bound only tells that from a time-out.
    EXPECT_LT(run.milliseconds, 5000) << run.milliseconds << " ms";
    std::cout << "[ measured ] status without an agent: " << run.milliseconds << " ms\n";
}

TEST_F(CtlProgram, WithoutAKeyringAccountsAddSaysWhatIsNeededAndAddsNothing) {
    // The password comes on standard input and no --password-command is given. With the noKeyring
    // environment there is nowhere to keep it, so the program exits with 3.
    const CtlRun run =
        ctl({"accounts", "add", "--protocol", "imap", "--server", "127.0.0.1", "--user", "alice"},
            "s3cret\n", noKeyring());
    EXPECT_EQ(run.code, 3) << describe(run);
    EXPECT_TRUE(run.err.contains("no keyring answers")) << describe(run);
    EXPECT_TRUE(run.err.contains("--password-command")) << describe(run);
    EXPECT_TRUE(run.err.contains("Nothing was added.")) << describe(run);
    const CtlRun list = ctl({"accounts", "list", "--json"}, {}, noKeyring());
    EXPECT_EQ(list.code, 0);
    // The list prints nothing, and jsonLines skips empty lines, so an empty vector proves that no
    // account row was written.
    EXPECT_TRUE(jsonLines(list.out).empty()) << list.out.toStdString();
}

TEST_F(CtlProgram, ListsReadTheDatabasesAsJsonLines) {
    const std::int64_t alice = addAccount("alice", 2110, "pass show mail/alice", noKeyring());
    const CtlRun imap =
        ctl({"accounts", "add", "--protocol", "imap", "--server", "imap.example", "--user", "bob",
             "--security", "tls", "--description", "Bob's", "--password-command", "echo x"},
            {}, noKeyring());
    ASSERT_EQ(imap.code, 0) << describe(imap);
    const CtlRun starttls =
        ctl({"accounts", "add", "--protocol", "imap", "--server", "imap.example", "--user", "carol",
             "--security", "starttls", "--password-command", "echo x"},
            {}, noKeyring());
    ASSERT_EQ(starttls.code, 0) << describe(starttls);
    // Accounts come back in the order they were added here, so index 0 is alice, 1 is bob and 2 is
    // carol.
    const auto accounts = jsonLines(ctl({"accounts", "list", "--json"}).out);
    ASSERT_EQ(accounts.size(), 3u);
    EXPECT_EQ(accounts[0]["id"].toInteger(), alice);
    EXPECT_EQ(accounts[0]["protocol"].toString(), "pop3");
    EXPECT_EQ(accounts[0]["port"].toInteger(), 2110);
    EXPECT_EQ(accounts[0]["security"].toString(), "none");
    // With no --description, the description is user@server, and addAccount uses the server
    // 127.0.0.1.
    EXPECT_EQ(accounts[0]["description"].toString(), "alice@127.0.0.1");
    EXPECT_TRUE(accounts[0]["enabled"].toBool());
    // The JSON carries only whether a password command is set, as a bool, never the command
    // itself.
    EXPECT_TRUE(accounts[0]["passwordCommand"].toBool());
    EXPECT_EQ(accounts[1]["protocol"].toString(), "imap");
    // Without --port the port follows the security: tls gives 993 and starttls gives 143.
    EXPECT_EQ(accounts[1]["port"].toInteger(), 993);
    EXPECT_EQ(accounts[1]["security"].toString(), "tls");
    EXPECT_EQ(accounts[1]["description"].toString(), "Bob's");
    EXPECT_EQ(accounts[2]["port"].toInteger(), 143);
    EXPECT_EQ(accounts[2]["security"].toString(), "starttls")
        << "STARTTLS is required, not hoped for";

    // The dates rise from good to trashed, so "newest first" orders the untrashed rows as spam,
    // then good.
    const std::int64_t good = addMessage(alice, "good one", 3, 1, "2026-01-01 10:00:00");
    const std::int64_t spam = addMessage(alice, "spam \"quoted\"", 9, 1, "2026-01-02 10:00:00");
    const std::int64_t trashed = addMessage(alice, "trashed", 9, 2, "2026-01-03 10:00:00");
    // Collects the id of each JSON line in output order, so the order of the list is compared too.
    const auto ids = [](const QByteArray& output) {
        std::vector<std::int64_t> out;
        for (const QJsonObject& row : jsonLines(output))
            out.push_back(row["id"].toInteger());
        return out;
    };
    EXPECT_EQ(ids(ctl({"messages", "list", "--json"}).out), (std::vector<std::int64_t>{spam, good}))
        << "newest first, no trash";
    EXPECT_EQ(ids(ctl({"messages", "list", "--json", "--mailbox", "spam"}).out),
              std::vector<std::int64_t>{spam});
    EXPECT_EQ(ids(ctl({"messages", "list", "--json", "--mailbox", "trash"}).out),
              std::vector<std::int64_t>{trashed});
    // --limit 1 keeps only the newest untrashed message, spam.
    EXPECT_EQ(ids(ctl({"messages", "list", "--json", "--limit", "1"}).out),
              std::vector<std::int64_t>{spam});
    const auto rows = jsonLines(ctl({"messages", "list", "--json", "--mailbox", "spam"}).out);
    ASSERT_EQ(rows.size(), 1u);
    // The subject has quotes and must survive the JSON escaping and come back unchanged.
    EXPECT_EQ(rows[0]["subject"].toString(), "spam \"quoted\"");
    EXPECT_EQ(rows[0]["verdict"].toString(), "spam");

    ASSERT_EQ(ctl({"senders", "add", "@spam.example", "--kind", "spammer"}).code, 0);
    ASSERT_EQ(ctl({"senders", "add", "jane@example.com", "--header", "sender"}).code, 0);
    const auto senders = jsonLines(ctl({"senders", "list", "--json"}).out);
    ASSERT_EQ(senders.size(), 2u);
    // The leading "@" of a domain entry is not kept: "@spam.example" is stored as "spam.example".
    EXPECT_EQ(senders[0]["address"].toString(), "spam.example");
    EXPECT_EQ(senders[0]["kind"].toString(), "Spammer");
    // Without --kind a sender is a Friend. "--header sender" is listed as "Any Sender".
    EXPECT_EQ(senders[1]["kind"].toString(), "Friend");
    EXPECT_EQ(senders[1]["header"].toString(), "Any Sender");
    // The id comes from the list itself, so the remove acts on the row the list reported.
    ASSERT_EQ(ctl({"senders", "remove", QString::number(senders[0]["id"].toInteger())}).code, 0);
    EXPECT_EQ(jsonLines(ctl({"senders", "list", "--json"}).out).size(), 1u);
}

TEST_F(CtlProgram, RemoveTrashesTheMailAndForgetsTheAccountButRefusesAProxiedOne) {
    const std::int64_t proxied = addAccount("alice", 110, "echo a", noKeyring());
    const std::int64_t helper = addAccount("bob", 110, "echo b", noKeyring());
    // The proxied flag is set straight in the accounts file, because the account was added without
    // it.
    KestrixTest::execute(accountsFile(), "UPDATE Accounts SET proxied = 1 WHERE accountid = " +
                                             std::to_string(proxied));
    const CtlRun refused = ctl({"accounts", "remove", QString::number(proxied)});
    EXPECT_EQ(refused.code, 3) << describe(refused);
    EXPECT_TRUE(refused.err.contains("is proxied")) << describe(refused);

    // The message and the uid row both belong to helper, so the remove must handle both.
    const std::int64_t message = addMessage(helper, "for bob", 3, 1);
    KestrixTest::execute(emailFile(), "INSERT INTO uids_refactored (uid, account_id, "
                                      "scheduled_for_deletion) VALUES ('u1', " +
                                          std::to_string(helper) + ", 0)");
    const CtlRun removed = ctl({"accounts", "remove", QString::number(helper)});
    EXPECT_EQ(removed.code, 0) << describe(removed);
    // Only the proxied account is left. The remove deleted helper's row, and the refused remove
    // kept the proxied one.
    EXPECT_EQ(KestrixTest::pairs(accountsFile(), "SELECT accountid, proxied FROM Accounts"),
              std::vector<std::string>{std::to_string(proxied) + "=1"});
    // helper's message is not deleted: it now shows folder 2 and account -1, which pairs() renders
    // as "<emailid>=2/-1".
    EXPECT_EQ(KestrixTest::pairs(emailFile(), "SELECT emailid, folder || '/' || accountid FROM "
                                              "email"),
              std::vector<std::string>{std::to_string(message) + "=2/-1"});
    EXPECT_TRUE(
        KestrixTest::pairs(emailFile(), "SELECT uid, account_id FROM uids_refactored").empty());
    // helper's password command went with the account. The proxied account's command is still
    // there.
    EXPECT_EQ(KestrixTest::pairs(accountsFile(),
                                 "SELECT accountid, command FROM AccountPasswordCommands"),
              std::vector<std::string>{std::to_string(proxied) + "=echo a"});
}

// --- With a running agent ------------------------------------------------------------------

class CtlWithAgent : public CtlTest::CtlFixture {
protected:
    // Each test of this fixture starts only after runAgentOnce has succeeded for the test's home.
    void SetUp() override { ASSERT_TRUE(KestrixTest::runAgentOnce(myHome)); }
    // An agent that restart started is no child of the test: it is ended here if a test
    // failed before it quit it.
    void TearDown() override {
        // runningAgent gives a pid only while an agent holds the lock file in the preferences
        // folder. With no agent, nothing is killed.
        if (const auto pid = AgentLock::runningAgent(preferences(AgentLock::kFileName)))
            ::kill(*pid, SIGKILL);
    }

    // Builds the path of a file in the agent's preferences folder under the test home's config
    // folder.
    [[nodiscard]] QString preferences(const char* name) const {
        return myHome.config() + QStringLiteral("/Orvale Media/Kestrix 2/") + QLatin1String(name);
    }
};

TEST_F(CtlWithAgent, EveryCommandWorksWhileADesktopHoldsTheRendezvous) {
    auto agent = std::make_unique<KestrixTest::AgentProcess>(myHome);
    // Each command below needs a started agent, so the test waits for its ready line in the log.
    ASSERT_TRUE(agent->waitForLog(kReady));
    LinkTest::PeerProcess desktop(preferences(".KestrixClientAgent"), "Kestrix Agent");
    ASSERT_TRUE(LinkTest::spinUntil([&] { return desktop.count("IPCAppAdded") == 1; }, 60000));

    const CtlRun status = ctl({"status", "--json"});
    ASSERT_EQ(status.code, 0) << describe(status);
    const auto agentLine = jsonLines(status.out);
    ASSERT_EQ(agentLine.size(), 1u);
    // The pid reported by status must be the agent this test started, not another one.
    EXPECT_EQ(agentLine[0]["pid"].toInteger(), agent->process().processId());
    EXPECT_TRUE(agentLine[0]["versionMatches"].toBool());
    EXPECT_TRUE(agentLine[0]["pathMatches"].toBool()) << status.out.toStdString();
    EXPECT_FALSE(agentLine[0]["fetching"].toBool());

    const CtlRun log = ctl({"log"});
    EXPECT_EQ(log.code, 0) << describe(log);
    EXPECT_TRUE(log.out.contains(kReady)) << describe(log);
    // Even with a running agent, fetch returns 3 while no account is enabled.
    EXPECT_EQ(ctl({"fetch"}).code, 3) << "no account is enabled";
    EXPECT_EQ(ctl({"stop"}).code, 0);

    // An account whose server is not there: the fetch and the test report the failure.
    const KestrixTest::PortBlock ports; // reserved, and nobody listens there
    // The port is reserved but nobody listens on it, so every connection to the account fails.
    const std::int64_t id =
        addAccount("alice", ports.port(0), "echo pw", QProcessEnvironment::systemEnvironment());
    // With --wait, fetch waits for the fetch to end and returns 1 because the fetch failed.
    const CtlRun fetched = ctl({"fetch", "--wait"});
    EXPECT_EQ(fetched.code, 1) << describe(fetched);
    EXPECT_TRUE(fetched.out.contains("Error while fetching from alice@127.0.0.1: "))
        << describe(fetched);
    const CtlRun afterwards = ctl({"status"});
    EXPECT_EQ(afterwards.code, 0);
    EXPECT_TRUE(afterwards.out.contains("\terror 10")) << afterwards.out.toStdString();
    // The same failing server makes the account test return 1, with its message on the error
    // output.
    const CtlRun tested = ctl({"accounts", "test", QString::number(id)});
    EXPECT_EQ(tested.code, 1) << describe(tested);
    EXPECT_TRUE(tested.err.contains("The test of the account \"alice@127.0.0.1\" failed"))
        << describe(tested);
    // A test is not a fetch: the status still names the fetch's error, not "ok".
    const CtlRun afterTest = ctl({"status"});
    EXPECT_TRUE(afterTest.out.contains("\terror 10")) << afterTest.out.toStdString();
    EXPECT_FALSE(afterTest.out.contains("\tok")) << afterTest.out.toStdString();

    // Marking waits for the agent's answer to this very command.
    const std::int64_t message = addMessage(id, "to correct", 9, 1);
    // ctl() returns only after the agent has answered, so the file can be read at once. The row's
    // status column must then read 2.
    const CtlRun marked = ctl({"mark", "good", QString::number(message)});
    EXPECT_EQ(marked.code, 0) << describe(marked);
    EXPECT_EQ(KestrixTest::pairs(emailFile(), "SELECT emailid, status FROM email"),
              std::vector<std::string>{std::to_string(message) + "=2"});

    const CtlRun removed = ctl({"accounts", "remove", QString::number(id)});
    EXPECT_EQ(removed.code, 0) << describe(removed);

    // restart replaces the agent; quit ends it. The desktop was served all along.
    const CtlRun restarted = ctl({"restart"});
    // restart must end the agent this test started with exit code 0. The new agent is not a child
    // of the test, which is why TearDown kills by pid.
    EXPECT_EQ(restarted.code, 0) << describe(restarted);
    EXPECT_TRUE(agent->process().waitForFinished(60000));
    EXPECT_EQ(agent->process().exitCode(), 0);
    const CtlRun quit = ctl({"quit"});
    EXPECT_EQ(quit.code, 0) << describe(quit);
    // After quit, status falls back to 2 like the runs without an agent.
    EXPECT_EQ(ctl({"status"}).code, 2);
    EXPECT_TRUE(LinkTest::spinUntil([&] { return desktop.count("received") >= 1; }));
}

} // namespace
