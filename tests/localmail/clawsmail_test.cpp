// The shipped Claws Mail script against the real Claws Mail, under a virtual X server. The
// fixture is made by Claws Mail itself: a seeded accountrc (two POP3 accounts, an IMAP account on
// a private Dovecot, a sending-only account; the old-style "password=" lines, which Claws Mail
// moves into its own password store) with a folder list, one start, then "claws-mail --exit",
// which rewrites accountrc whole.
#include "localmail/mailclient.h"
#include "tests/localmail/mailprogram.h"
#include "tests/localmail/scriptfolder.h"
#include "tests/support/dovecot.h"
#include "tests/support/scriptedserver.h"
#include "tests/support/waitfor.h"

#include <gtest/gtest.h>

namespace {

using KestrixTest::readFile;
using KestrixTest::RunningProgram;
using KestrixTest::writeFile;

// A minimal folder list with an inbox, sent, queue, trash and draft folder, written before Claws
// Mail's first start.
constexpr const char* kFolderList = R"(<?xml version="1.0" encoding="UTF-8"?>
<folderlist>
    <folder type="mh" name="Mailbox" path="Mail" collapsed="0">
        <folderitem type="inbox" name="inbox" path="inbox" />
        <folderitem type="outbox" name="sent" path="sent" />
        <folderitem type="queue" name="queue" path="queue" />
        <folderitem type="trash" name="trash" path="trash" />
        <folderitem type="draft" name="draft" path="draft" />
    </folder>
</folderlist>
)";

// Seeds four accounts; only the third depends on the test, taking its port from the private
// Dovecot so that it logs in there at start-up.
QByteArray seededAccounts(quint16 imapPort) {
    return QByteArray("[Account: 1]\naccount_name=Work\nis_default=1\nname=Alice\n"
                      "address=alice@example.org\nprotocol=0\nreceive_server=pop.example.org\n"
                      "user_id=alice\npassword=secret1\nset_popport=1\npop_port=995\nssl_pop=1\n"
                      "smtp_server=smtp.example.org\n\n"
                      "[Account: 2]\naccount_name=Old\nname=Bob\naddress=bob@example.net\n"
                      "protocol=0\nreceive_server=mail.example.net\nuser_id=bob\n"
                      // Without a password it would ask for one when all accounts fetch.
                      "receive_at_get_all=0\n"
                      "smtp_server=smtp.example.net\n\n"
                      "[Account: 3]\naccount_name=Home\nname=Alice\naddress=alice@home.example\n"
                      "protocol=3\nreceive_server=127.0.0.1\nuser_id=alice\npassword=secret\n"
                      "set_imapport=1\nimap_port=") +
           QByteArray::number(imapPort) +
           "\nssl_imap=0\nsmtp_server=smtp.example.org\n\n"
           "[Account: 4]\naccount_name=Sending\nname=Alice\naddress=alice@send.example\n"
           "protocol=6\nsmtp_server=smtp.example.org\n";
}

// Each test starts from the accountrc that Claws Mail itself rewrote once; the rewritten bytes are
// kept in fixture as the baseline that switching back must reproduce exactly.
class ClawsMail : public ::testing::Test {
protected:
    void SetUp() override {
        // Skips the test, rather than failing it, on machines that lack either program.
        if (!KestrixTest::MailProgramHome::installed("claws-mail") ||
            !KestrixTest::MailProgramHome::installed("xvfb-run"))
            GTEST_SKIP() << "Claws Mail or xvfb-run is not installed";
        ASSERT_TRUE(dovecot.running()) << dovecot.report().toStdString();
        writeFile(folder() + QStringLiteral("/folderlist.xml"), kFolderList);
        writeFile(accountrc(), seededAccounts(dovecot.imapPort()));
        ASSERT_TRUE(startAndExit());
        fixture = readFile(accountrc());
        // The seeded text has no use_apop_auth line, so finding one proves that Claws Mail rewrote
        // the file.
        ASSERT_TRUE(fixture.contains("use_apop_auth=")) << "Claws Mail did not rewrite accountrc";
    }

    [[nodiscard]] QString folder() const { return home.root() + QStringLiteral("/.claws-mail"); }
    [[nodiscard]] QString accountrc() const { return folder() + QStringLiteral("/accountrc"); }
    // Runs a second claws-mail process with one option, which talks to the running instance, and
    // returns its standard output; each call is limited to 20 seconds.
    static QByteArray claws(const QString& option) {
        return KestrixTest::runProgram(QStringLiteral("claws-mail"), {option},
                                       QProcessEnvironment::systemEnvironment(),
                                       std::chrono::seconds(20))
            .output;
    }
    // Starts Claws Mail under a virtual X server, then polls --status for up to 60 seconds until
    // it answers and does not report "not running". The program is returned even if it never came
    // up, and only a failed expectation records that.
    static std::unique_ptr<RunningProgram> start() {
        auto program = std::make_unique<RunningProgram>(
            QStringLiteral("xvfb-run"),
            QStringList{QStringLiteral("-a"), QStringLiteral("claws-mail")});
        const bool up = KestrixTest::waitFor(
            [] {
                const QByteArray status = claws(QStringLiteral("--status"));
                return !status.isEmpty() && !status.contains("not running");
            },
            60000);
        EXPECT_TRUE(up) << "Claws Mail did not start";
        return program;
    }
    // Starts Claws Mail and ends it with --exit, which rewrites accountrc.
    static bool startAndExit() {
        auto program = start();
        (void)claws(QStringLiteral("--exit"));
        // Waits up to 60 seconds for the process to end and returns whether it did.
        return KestrixTest::waitFor([&] { return !program->running(); }, 60000);
    }

    KestrixTest::MailProgramHome home;
    KestrixTest::TestDovecot dovecot;
    QByteArray fixture;
};

TEST_F(ClawsMail, ListsThePop3AndImapAccounts) {
    MailClientAS client("Claws Mail");
    // The sending-only account is not listed. Old has no port in the seed, yet it is listed with
    // 110.
    EXPECT_EQ(KestrixTest::listedAccounts(client),
              (std::vector<std::string>{
                  "POP3\tWork\tpop.example.org\t995\talice\t1",
                  "POP3\tOld\tmail.example.net\t110\tbob\t2",
                  "IMAP\tHome\t127.0.0.1\t" + std::to_string(dovecot.imapPort()) + "\talice\t3",
              }));
    // Claws Mail keeps its passwords itself, so none has to be supplied again.
    EXPECT_FALSE(client.needsPasswordResupplied());
}

TEST_F(ClawsMail, SwitchesOnlyTheIntendedKeysAndBackToTheSameBytes) {
    MailClientAS client("Claws Mail");
    MailClientAccount work = KestrixTest::accountWithID("1");
    // enableProxy hands back the account's original port in work.port.
    ASSERT_TRUE(client.enableProxy(work, 5033));
    EXPECT_EQ(work.port, 995);
    const QByteArray switched = readFile(accountrc());
    QByteArray expected = fixture;
    // Each replacement changes only the first match of its pattern, so the expected file differs
    // from the fixture in exactly these four places.
    for (const auto& [from, to] :
         {std::pair{"receive_server=pop.example.org\n", "receive_server=localhost\n"},
          {"user_id=alice\nconfig", "user_id=alice%pop.example.org\nconfig"},
          {"ssl_pop=1\n", "ssl_pop=0\n"},
          {"pop_port=995\n", "pop_port=5033\n"}})
        expected.replace(expected.indexOf(from), qsizetype(strlen(from)), to);
    EXPECT_EQ(switched, expected);

    MailClientAccount again = KestrixTest::accountWithID("1");
    // A second switch still reports the original 995, not 5033, and leaves the file unchanged.
    ASSERT_TRUE(client.enableProxy(again, 5033));
    EXPECT_EQ(again.port, 995);
    EXPECT_EQ(readFile(accountrc()), switched) << "a second switch nests nothing";

    EXPECT_TRUE(client.disableProxy(work, 995));
    // Switching off with the original port gives back the fixture byte for byte.
    EXPECT_EQ(readFile(accountrc()), fixture);

    MailClientAccount imap = KestrixTest::accountWithID("3");
    // The IMAP account is refused and its file is left untouched.
    EXPECT_FALSE(client.enableProxy(imap, 5033));
    EXPECT_EQ(readFile(accountrc()), fixture);
}

TEST_F(ClawsMail, ClawsMailKeepsTheSwitchWhenItRewritesItsAccounts) {
    MailClientAS client("Claws Mail");
    MailClientAccount old = KestrixTest::accountWithID("2");
    // Old's original port is reported as 110, though the seed sets none.
    ASSERT_TRUE(client.enableProxy(old, 5033));
    EXPECT_EQ(old.port, 110);
    // A further start and exit makes Claws Mail rewrite accountrc from what it loaded; the listing
    // must still show the switched values.
    ASSERT_TRUE(startAndExit());
    const auto listed = client.allAccounts();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[1].text(), "POP3\tOld\tlocalhost\t5033\tbob%mail.example.net\t2");
}

TEST_F(ClawsMail, RefusesWhileClawsMailRuns) {
    MailClientAS client("Claws Mail");
    const auto program = start();
    MailClientAccount work = KestrixTest::accountWithID("1");
    // While Claws Mail runs, switching throws and the file keeps its fixture bytes.
    EXPECT_THROW((void)client.enableProxy(work, 5033), OVAppleScriptException);
    EXPECT_EQ(readFile(accountrc()), fixture);
    (void)claws(QStringLiteral("--exit"));
    EXPECT_TRUE(KestrixTest::waitFor([&] { return !program->running(); }, 60000));
}

TEST_F(ClawsMail, ASwitchedAccountFetchesFromTheLocalServerWithItsRememberedPassword) {
    using KestrixTest::ScriptStep;
    // A scripted POP3 server: it greets, waits up to 60 seconds for USER while Claws Mail starts,
    // then accepts the password, reports an empty mailbox and closes after QUIT.
    const KestrixTest::ScriptedServer local({
        ScriptStep::line("+OK ready"),
        ScriptStep::expect(QStringLiteral("USER .*"), std::chrono::seconds(60)),
        ScriptStep::line("+OK"),
        ScriptStep::expect(QStringLiteral("PASS .*")),
        ScriptStep::line("+OK"),
        ScriptStep::expect(QStringLiteral("STAT")),
        ScriptStep::line("+OK 0 0"),
        ScriptStep::expect(QStringLiteral("QUIT")),
        ScriptStep::line("+OK"),
        ScriptStep::close(),
    });
    ASSERT_TRUE(local.running()) << local.report().toStdString();
    MailClientAS client("Claws Mail");
    MailClientAccount work = KestrixTest::accountWithID("1");
    // Points account 1 at the scripted server's port in place of a proxy port.
    ASSERT_TRUE(client.enableProxy(work, local.port()));

    client.beginFetch(); // not running: starts nothing
    EXPECT_TRUE(claws(QStringLiteral("--status")).contains("not running"));

    const auto program = start();
    // Claws Mail takes no fetch request before its start-up has logged in to the IMAP account.
    ASSERT_TRUE(dovecot.waitForLog("Login: user=<alice>", std::chrono::seconds(60)));
    client.beginFetch();
    // STAT arrives only after USER and PASS have been accepted, so the transcript then holds both.
    EXPECT_TRUE(local.waitForLog("got 'STAT'")) << local.log().toStdString();
    const QByteArray said = local.transcript();
    EXPECT_TRUE(said.contains("USER alice%pop.example.org\r\n")) << said.toStdString();
    // The password sent is secret1, the one seeded as a "password=" line, so the switched account
    // still uses the password Claws Mail stored.
    EXPECT_TRUE(said.contains("PASS secret1\r\n"));
    (void)claws(QStringLiteral("--exit"));
    // Ends the instance and waits up to 60 seconds for it to exit.
    EXPECT_TRUE(KestrixTest::waitFor([&] { return !program->running(); }, 60000));
}

} // namespace
