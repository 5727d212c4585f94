// The shipped Thunderbird script against the real Thunderbird. The fixture is made by Thunderbird
// itself: a new profile, a user.js with two POP3 accounts, an IMAP account and local folders, one
// headless start that writes prefs.js, then SIGTERM; the user.js goes away after.
#include "localmail/mailclient.h"
#include "tests/localmail/mailprogram.h"
#include "tests/localmail/scriptfolder.h"
#include "tests/support/waitfor.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

using KestrixTest::readFile;
using KestrixTest::RunningProgram;
using KestrixTest::writeFile;

// server2 sets no port and no socketType, so Thunderbird's defaults apply; the listing later shows
// port 110. server4, of type none, holds the local folders and is not listed.
constexpr const char* kAccounts =
    R"(user_pref("mail.accountmanager.accounts", "account1,account2,account3,account4");
user_pref("mail.account.account1.server", "server1");
user_pref("mail.server.server1.type", "pop3");
user_pref("mail.server.server1.hostname", "pop.example.org");
user_pref("mail.server.server1.port", 995);
user_pref("mail.server.server1.socketType", 3);
user_pref("mail.server.server1.userName", "alice");
user_pref("mail.server.server1.name", "Work");
user_pref("mail.account.account2.server", "server2");
user_pref("mail.server.server2.type", "pop3");
user_pref("mail.server.server2.hostname", "mail.example.net");
user_pref("mail.server.server2.userName", "bob");
user_pref("mail.server.server2.name", "Old");
user_pref("mail.account.account3.server", "server3");
user_pref("mail.server.server3.type", "imap");
user_pref("mail.server.server3.hostname", "imap.example.org");
user_pref("mail.server.server3.port", 993);
user_pref("mail.server.server3.socketType", 3);
user_pref("mail.server.server3.userName", "alice");
user_pref("mail.server.server3.name", "Home");
user_pref("mail.account.account4.server", "server4");
user_pref("mail.server.server4.type", "none");
user_pref("mail.server.server4.hostname", "Local Folders");
user_pref("mail.server.server4.userName", "nobody");
user_pref("mail.server.server4.name", "Local Folders");
)";

// A final line break leaves an empty last element in both lists, so it is never reported as
// missing.
QStringList lines(const QByteArray& text) {
    return QString::fromUtf8(text).split(QLatin1Char('\n'));
}

// The lines of one text that the other lacks.
QStringList missingFrom(const QByteArray& text, const QByteArray& other) {
    QStringList missing;
    const QStringList them = lines(other);
    // Only presence counts, so a line that moved or appears twice is not reported, and the order
    // of the result follows text.
    for (const QString& line : lines(text))
        if (!them.contains(line))
            missing.append(line);
    return missing;
}

class Thunderbird : public ::testing::Test {
protected:
    // The profile is created as "kestrix <path>", name and folder in one argument. Thunderbird
    // then starts once to turn user.js into prefs.js, waiting for server4.name, which kAccounts
    // sets last.
    void SetUp() override {
        if (!KestrixTest::MailProgramHome::installed("thunderbird"))
            GTEST_SKIP() << "Thunderbird is not installed";
        const KestrixTest::ProgramRun created =
            KestrixTest::runProgram(QStringLiteral("thunderbird"),
                                    {QStringLiteral("--headless"), QStringLiteral("-CreateProfile"),
                                     QStringLiteral("kestrix ") + profile()});
        ASSERT_EQ(created.exitCode, 0) << created.errors.toStdString();
        writeFile(profile() + QStringLiteral("/user.js"), kAccounts);
        ASSERT_TRUE(startAndStop([this] { return prefs().contains("server4.name"); }));
        // Thunderbird applies user.js on every start, which would override the script's edits on a
        // restart, so the file is removed and fixture keeps the resulting baseline.
        QFile::remove(profile() + QStringLiteral("/user.js"));
        fixture = prefs();
    }

    [[nodiscard]] QString profile() const { return home.root() + QStringLiteral("/profile"); }
    [[nodiscard]] QByteArray prefs() const {
        return readFile(profile() + QStringLiteral("/prefs.js"));
    }
    [[nodiscard]] std::unique_ptr<RunningProgram> start() const {
        return std::make_unique<RunningProgram>(
            QStringLiteral("thunderbird"),
            QStringList{QStringLiteral("--headless"), QStringLiteral("-profile"), profile()});
    }
    // A symbolic link named lock is taken as the sign that Thunderbird holds the profile.
    [[nodiscard]] bool isLocked() const {
        return QFileInfo(profile() + QStringLiteral("/lock")).isSymLink();
    }
    // Starts Thunderbird, waits until the condition holds while it runs, and ends it.
    bool startAndStop(const std::function<bool()>& condition) const {
        const auto thunderbird = start();
        const bool held = KestrixTest::waitFor([&] { return isLocked() && condition(); }, 120000);
        // terminate is called before held is checked, so Thunderbird is ended even when the
        // condition never held. Success also requires the lock to be gone.
        return thunderbird->terminate() && held && !isLocked();
    }

    KestrixTest::MailProgramHome home;
    QByteArray fixture;
};

TEST_F(Thunderbird, ListsThePop3AndImapAccountsOfTheDefaultProfile) {
    MailClientAS client("Thunderbird");
    EXPECT_EQ(KestrixTest::listedAccounts(client),
              (std::vector<std::string>{
                  "POP3\tWork\tpop.example.org\t995\talice\taccount1",
                  "POP3\tOld\tmail.example.net\t110\tbob\taccount2",
                  "IMAP\tHome\timap.example.org\t993\talice\taccount3",
              }));
    // Unlike Test Mail, Thunderbird does not ask for passwords to be supplied again.
    EXPECT_FALSE(client.needsPasswordResupplied());
}

TEST_F(Thunderbird, SwitchesOnlyTheIntendedKeysAndBackToTheSameBytes) {
    MailClientAS client("Thunderbird");
    MailClientAccount work = KestrixTest::accountWithID("account1");
    ASSERT_TRUE(client.enableProxy(work, 5033));
    EXPECT_EQ(work.port, 995);
    const QByteArray switched = prefs();
    // The switch replaces these four lines of server1.
    EXPECT_EQ(missingFrom(fixture, switched),
              (QStringList{R"(user_pref("mail.server.server1.hostname", "pop.example.org");)",
                           R"(user_pref("mail.server.server1.port", 995);)",
                           R"(user_pref("mail.server.server1.socketType", 3);)",
                           R"(user_pref("mail.server.server1.userName", "alice");)"}));
    // It writes these five lines, adding authMethod 3, which the fixture never had, and setting
    // socketType to 0.
    EXPECT_EQ(
        missingFrom(switched, fixture),
        (QStringList{R"(user_pref("mail.server.server1.authMethod", 3);)",
                     R"(user_pref("mail.server.server1.hostname", "localhost");)",
                     R"(user_pref("mail.server.server1.port", 5033);)",
                     R"(user_pref("mail.server.server1.socketType", 0);)",
                     R"(user_pref("mail.server.server1.userName", "alice%pop.example.org");)"}));

    MailClientAccount again = KestrixTest::accountWithID("account1");
    ASSERT_TRUE(client.enableProxy(again, 5033));
    EXPECT_EQ(again.port, 995);
    // A second switch answers the real port again and leaves prefs.js byte-identical.
    EXPECT_EQ(prefs(), switched) << "a second switch nests nothing";

    EXPECT_TRUE(client.disableProxy(work, 995));
    // Switching back also removes the added authMethod line.
    EXPECT_EQ(prefs(), fixture);

    MailClientAccount imap = KestrixTest::accountWithID("account3");
    EXPECT_FALSE(client.enableProxy(imap, 5033));
    EXPECT_EQ(prefs(), fixture);
}

// account2 has no port key, so the real port it answers is Thunderbird's default, 110. After a
// restart, in which Thunderbird rewrites prefs.js itself, the switched values survive and are
// listed as they stand.
TEST_F(Thunderbird, ThunderbirdKeepsTheSwitchedAccountWhenItRestarts) {
    MailClientAS client("Thunderbird");
    MailClientAccount old = KestrixTest::accountWithID("account2");
    ASSERT_TRUE(client.enableProxy(old, 5033));
    EXPECT_EQ(old.port, 110);
    ASSERT_TRUE(startAndStop([] { return true; }));
    const QByteArray rewritten = prefs();
    EXPECT_TRUE(rewritten.contains(R"(user_pref("mail.server.server2.hostname", "localhost");)"));
    EXPECT_TRUE(rewritten.contains(R"(user_pref("mail.server.server2.port", 5033);)"));
    EXPECT_TRUE(rewritten.contains(
        R"(user_pref("mail.server.server2.userName", "bob%mail.example.net");)"));
    const auto listed = client.allAccounts();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[1].text(), "POP3\tOld\tlocalhost\t5033\tbob%mail.example.net\taccount2");
}

TEST_F(Thunderbird, RefusesWhileThunderbirdRunsOrUserJsSetsAKey) {
    MailClientAS client("Thunderbird");
    {
        const auto thunderbird = start();
        ASSERT_TRUE(KestrixTest::waitFor([&] { return isLocked(); }, 120000));
        MailClientAccount work = KestrixTest::accountWithID("account1");
        // With the profile locked, enableProxy throws rather than returning false, and prefs.js is
        // left untouched.
        EXPECT_THROW((void)client.enableProxy(work, 5033), OVAppleScriptException);
        EXPECT_EQ(prefs(), fixture);
        // Ending Thunderbird inside the block clears the lock before the user.js check, so that
        // refusal can only come from user.js.
        EXPECT_TRUE(thunderbird->terminate());
    }
    // The baseline is taken again because Thunderbird may rewrite prefs.js when it ends.
    const QByteArray beforeUserJs = prefs();
    writeFile(profile() + QStringLiteral("/user.js"),
              R"(user_pref("mail.server.server1.port", 995);)");
    MailClientAccount work = KestrixTest::accountWithID("account1");
    try {
        (void)client.enableProxy(work, 5033);
        ADD_FAILURE() << "no refusal";
    } catch (const OVAppleScriptException& error) {
        // A user.js that sets a key the switch would change makes the run refuse, naming user.js
        // in the message, and prefs.js stays as it was.
        EXPECT_NE(error.message().find("user.js"), std::string::npos) << error.message();
    }
    EXPECT_EQ(prefs(), beforeUserJs);
}

} // namespace
