// kestrixctl end to end: a real agent collects from a private Dovecot with the password in a
// private GNOME Keyring or from a password command; kestrixctl adds the accounts, fetches,
// lists, marks and asks for the status.
#include "retrieval/password.h"
#include "tests/ctl/ctlfixture.h"
#include "tests/support/dovecot.h"
#include "tests/support/testca.h"

#include <QFile>

namespace {

using CtlTest::ctl;
using CtlTest::CtlRun;
using CtlTest::describe;
using CtlTest::jsonLines;
using KestrixTest::TestDovecot;

// The adjacent string literals join with the KESTRIX_VERSION macro at compile time. SetUp waits
// for the agent's log to show this line before any test runs kestrixctl.
const QByteArray kReady = "Kestrix Agent v. " KESTRIX_VERSION " ready.";

// Builds a minimal message with CRLF line ends. The subject is what bySubject later uses to find
// the stored message's id.
QByteArray message(const std::string& from, const std::string& subject) {
    return QByteArray::fromStdString(
        "From: " + from + "\r\nTo: me@home.example\r\nSubject: " + subject +
        "\r\nDate: Tue, 5 Mar 2002 09:15:00 +0000\r\n\r\nAbout " + subject + ".\r\n");
}

class CtlEndToEnd : public CtlTest::CtlFixture {
protected:
    // The keyring and Dovecot must be running before the agent starts. The agent is run once to
    // completion, and the CAFile setting is stored, before the long-running agent process is
    // started.
    void SetUp() override {
        myKeyring = std::make_unique<KestrixTest::PrivateKeyring>();
        ASSERT_TRUE(myKeyring->running()) << myKeyring->report().toStdString();
        myDovecot = std::make_unique<TestDovecot>(QList<KestrixTest::MailUser>{
            {"alice", "alice-pw"}, {"bob", "bob-pw"}, {"carol", "carol-pw"}});
        ASSERT_TRUE(myDovecot->running()) << myDovecot->report().toStdString();
        ASSERT_TRUE(KestrixTest::runAgentOnce(myHome));
        KestrixTest::storeSetting(myHome, "CAFile", KestrixTest::testCaCertificate().toStdString());
        myAgent = std::make_unique<KestrixTest::AgentProcess>(myHome);
        ASSERT_TRUE(myAgent->waitForLog(kReady));
    }
    // Stops things in the reverse order of SetUp, so the agent ends while the server and keyring
    // it uses are still up.
    void TearDown() override {
        myAgent.reset();
        myDovecot.reset();
        myKeyring.reset();
    }

    // Adds a POP3 account on the private Dovecot's plain POP3 port. The password goes to ctl as
    // its input bytes, not as an argument. "more" appends further options such as
    // --password-command.
    CtlRun addAccount(const QString& user, const QByteArray& password,
                      const QStringList& more = {}) {
        return ctl(QStringList{"accounts", "add", "--protocol", "pop3", "--server", "127.0.0.1",
                               "--port", QString::number(myDovecot->pop3Port()), "--user", user} +
                       more,
                   password);
    }
    // Reads the classifier counters nham and nspam. pairs yields "key=value" strings, split here
    // at the first '='. A counter not yet stored is absent from the map, which is why callers
    // check count() before at().
    [[nodiscard]] std::map<std::string, std::int64_t> counts() const {
        std::map<std::string, std::int64_t> out;
        for (const std::string& pair :
             KestrixTest::pairs(KestrixTest::settingsFile(myHome),
                                "SELECT SettingKey, SettingValue FROM Settings WHERE SettingKey IN "
                                "('nham', 'nspam')")) {
            const auto equals = pair.find('=');
            out[pair.substr(0, equals)] = std::stoll(pair.substr(equals + 1));
        }
        return out;
    }
    // The stored messages' ids by subject.
    [[nodiscard]] static std::map<std::string, std::int64_t> bySubject() {
        std::map<std::string, std::int64_t> out;
        // Maps each JSON line's subject to its id. If two messages share a subject, the later line
        // wins.
        const CtlRun list = ctl({"messages", "list", "--json"});
        EXPECT_EQ(list.code, 0) << describe(list);
        for (const QJsonObject& row : jsonLines(list.out))
            out[row["subject"].toString().toStdString()] = row["id"].toInteger();
        return out;
    }

    std::unique_ptr<KestrixTest::PrivateKeyring> myKeyring;
    std::unique_ptr<TestDovecot> myDovecot;
    std::unique_ptr<KestrixTest::AgentProcess> myAgent;
};

TEST_F(CtlEndToEnd, AddFetchListMarkAndStatus) {
    ASSERT_TRUE(myDovecot->deliver("alice", {message("friend@good.example", "lunch on friday"),
                                             message("seller@spam.example", "cheap pills")}));
    // The password comes on standard input and lands in the keyring only.
    const CtlRun added = addAccount("alice", "alice-pw\n");
    ASSERT_EQ(added.code, 0) << describe(added);
    // Reads the password back from the private keyring through the same lookup the program uses.
    EXPECT_EQ(OVPassword("alice", "127.0.0.1", "pop3").Password(), "alice-pw");
    // The password went through standard input, so no running process may show it in its
    // arguments.
    EXPECT_FALSE(KestrixTest::onSomeCommandLine("alice-pw"));

    const CtlRun fetched = ctl({"fetch", "--wait"});
    ASSERT_EQ(fetched.code, 0) << describe(fetched);
    std::map<std::string, std::int64_t> stored = bySubject();
    ASSERT_EQ(stored.size(), 2u);
    ASSERT_TRUE(stored.count("lunch on friday"));
    // The id as text, for use as a kestrixctl argument.
    const QString lunch = QString::number(stored["lunch on friday"]);

    // A correction trains the classifier; the second one reverses the first.
    const auto before = counts();
    const CtlRun spam = ctl({"mark", "spam", lunch});
    ASSERT_EQ(spam.code, 0) << describe(spam);
    const auto asSpam = counts();
    // The nspam counter must grow past its earlier value, or past 0 if it did not exist before.
    EXPECT_GT(asSpam.at("nspam"), before.count("nspam") ? before.at("nspam") : 0);
    const CtlRun good = ctl({"mark", "good", lunch});
    ASSERT_EQ(good.code, 0) << describe(good);
    EXPECT_GT(counts().at("nham"), asSpam.count("nham") ? asSpam.at("nham") : 0);
    // After spam and then good, the message's status column must read 2, seen here as the pair
    // "id=2".
    EXPECT_EQ(KestrixTest::pairs(emailFile(), "SELECT emailid, status FROM email WHERE emailid = " +
                                                  lunch.toStdString()),
              std::vector<std::string>{lunch.toStdString() + "=2"});

    const CtlRun status = ctl({"status"});
    EXPECT_EQ(status.code, 0) << describe(status);
    EXPECT_TRUE(status.out.contains("the agent of this kestrixctl")) << describe(status);
    EXPECT_TRUE(status.out.contains("\tok\n")) << describe(status);

    // A wrong password: the agent reports the failure.
    const CtlRun wrong = addAccount("bob", "not-bobs\n");
    // Adding an account does not try the password, so a wrong one is accepted here. It only shows
    // at fetch time, which exits with code 1 and names the account.
    ASSERT_EQ(wrong.code, 0) << describe(wrong);
    const CtlRun failed = ctl({"fetch", "--wait"});
    EXPECT_EQ(failed.code, 1) << describe(failed);
    EXPECT_TRUE(failed.out.contains("Error while fetching from bob@127.0.0.1: "))
        << describe(failed);

    // No file of the home, the logs among them, holds a password.
    for (const char* secret : {"alice-pw", "not-bobs"})
        EXPECT_TRUE(KestrixTest::filesContaining(myHome.root(), secret).isEmpty()) << secret;
}

TEST_F(CtlEndToEnd, PasswordCommandsStandInForTheKeyring) {
    ASSERT_TRUE(myDovecot->deliver("alice", {message("a@good.example", "for alice")}));
    ASSERT_TRUE(myDovecot->deliver("bob", {message("b@good.example", "for bob")}));
    ASSERT_TRUE(myDovecot->deliver("carol", {message("c@good.example", "for carol")}));
    // The spy script creates this file when it runs. Its absence at the end proves the spy was
    // never run.
    const QString marker = myNoKeyring.filePath(QStringLiteral("ran"));
    // Writes a /bin/sh script with read, write and execute rights for the owner only, and returns
    // its path.
    const auto script = [this](const char* name, const QByteArray& body) {
        const QString path = myNoKeyring.filePath(QLatin1String(name));
        KestrixTest::writeFile(path, "#!/bin/sh\n" + body);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    };
    const QString works = script("works.sh", "echo bob-pw\n");
    const QString fails =
        script("fails.sh", "echo carol-pw-leaked\necho the vault is locked >&2\nexit 3\n");
    const QString spy = script("spy.sh", "touch '" + marker.toUtf8() + "'\necho wrong\n");

    // Alice's password is in the keyring: her command is never run.
    ASSERT_EQ(addAccount("alice", "alice-pw\n").code, 0);
    // Gives alice's account, the last one added, the spy as a password command as well, so she has
    // both a keyring password and a command.
    KestrixTest::execute(accountsFile(),
                         "INSERT INTO AccountPasswordCommands (accountid, command) VALUES (" +
                             std::to_string(lastAccountID()) + ", '" + spy.toStdString() + "')");
    ASSERT_EQ(addAccount("bob", {}, {"--password-command", works}).code, 0);
    // carol's command prints a would-be password, writes to stderr, then exits with 3.
    ASSERT_EQ(addAccount("carol", {}, {"--password-command", fails}).code, 0);

    const CtlRun fetched = ctl({"fetch", "--wait"});
    // One failing account makes the whole fetch exit 1, while the other accounts are still
    // collected.
    EXPECT_EQ(fetched.code, 1) << describe(fetched);
    EXPECT_TRUE(fetched.out.contains("Error while fetching from carol@127.0.0.1: -312 The "
                                     "password command of the account \"carol@127.0.0.1\" "
                                     "failed (exit code 3)"))
        << describe(fetched);
    const auto stored = bySubject();
    EXPECT_TRUE(stored.count("for alice"));
    EXPECT_TRUE(stored.count("for bob"));
    EXPECT_FALSE(stored.count("for carol"));
    EXPECT_FALSE(QFile::exists(marker));
    // A password obtained from a command is not written into the keyring.
    EXPECT_EQ(OVPassword("bob", "127.0.0.1", "pop3").Password(), "") << "nothing was stored";

    const QByteArray log = KestrixTest::readFile(KestrixTest::agentLog(myHome));
    // The failed command's stderr reaches the agent log. Its stdout does not, and neither does the
    // output of the command that worked.
    EXPECT_TRUE(log.contains("the vault is locked")) << log.toStdString();
    EXPECT_FALSE(log.contains("carol-pw-leaked"));
    EXPECT_FALSE(log.contains("bob-pw"));
    EXPECT_TRUE(KestrixTest::filesContaining(myHome.root(), "bob-pw").isEmpty());
}

} // namespace
