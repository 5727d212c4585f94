// The stand-in e-mail program "Test Mail" through the control object, which also runs the proxy
// switch every shipped script shares: the old port comes back, only the intended keys change, a
// second switch does not nest "user%server", switching back restores the file byte for byte, and
// an IMAP account is refused.
#include "localmail/mailclient.h"
#include "tests/localmail/scriptfolder.h"
#include "tests/support/testmail.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

namespace {

using KestrixTest::readFile;

// In the form Test Mail writes it, so that a restored file can be compared byte for byte.
constexpr const char* kAccounts = "[Test Mail]\n"
                                  "needsPasswordSupplied = true\n"
                                  "\n"
                                  "[Account pop1]\n"
                                  "type = POP3\n"
                                  "description = Work\n"
                                  "server = pop.example.org\n"
                                  "port = 995\n"
                                  "user = alice\n"
                                  "security = ssl\n"
                                  "\n"
                                  "[Account pop2]\n"
                                  "type = pop\n"
                                  "description = Old\n"
                                  "server = mail.example.net\n"
                                  "port = 110\n"
                                  "user = bob\n"
                                  "\n"
                                  "[Account imap1]\n"
                                  "type = IMAP\n"
                                  "description = Home\n"
                                  "server = imap.example.org\n"
                                  "port = 993\n"
                                  "user = alice\n"
                                  "\n"
                                  "[Account feed1]\n"
                                  "type = rss\n"
                                  "description = News\n"
                                  "server = feeds.example.org\n"
                                  "port = 0\n"
                                  "user = alice\n"
                                  "\n";

// The fixture installs Test Mail into the script folder, writes kAccounts to testmail.ini in the
// home root, and points Test Mail at that file through the environment. The destructor clears the
// variable so no later test sees this fixture's path.
class TestMail : public ::testing::Test {
protected:
    TestMail() {
        EXPECT_TRUE(KestrixTest::installTestMail(home.folder(), home.support()));
        KestrixTest::writeFile(config(), kAccounts);
        qputenv("KESTRIX_TEST_MAIL_CONFIG", QFile::encodeName(config()));
    }
    ~TestMail() override { qunsetenv("KESTRIX_TEST_MAIL_CONFIG"); }

    [[nodiscard]] QString config() const {
        return home.home().root() + QStringLiteral("/testmail.ini");
    }
    // Test Mail appends one line per call: the handler, a tab, then the arguments.
    [[nodiscard]] QByteArray calls() const {
        return readFile(home.home().root() + QStringLiteral("/calls"));
    }

    KestrixTest::ScriptHome home;
};

// feed1 (type rss) is left out, and pop2's type "pop" is listed as POP3. The columns are type,
// description, server, port, user and id.
TEST_F(TestMail, ListsItsPop3AndImapAccounts) {
    MailClientAS client(KestrixTest::kTestMail);
    EXPECT_EQ(KestrixTest::listedAccounts(client),
              (std::vector<std::string>{
                  "POP3\tWork\tpop.example.org\t995\talice\tpop1",
                  "POP3\tOld\tmail.example.net\t110\tbob\tpop2",
                  "IMAP\tHome\timap.example.org\t993\talice\timap1",
              }));
    EXPECT_EQ(client.creatorCode(), "TEST");
    // This comes from needsPasswordSupplied = true in the [Test Mail] section.
    EXPECT_TRUE(client.needsPasswordResupplied());
}

TEST_F(TestMail, SwitchesAPop3AccountOverAndBackLeavingNoTrace) {
    MailClientAS client(KestrixTest::kTestMail);
    // enableProxy writes the account's real port into work.port (995 here) and keeps the values it
    // replaces in a JSON file in the support folder.
    MailClientAccount work = KestrixTest::accountWithID("pop1");
    ASSERT_TRUE(client.enableProxy(work, 5033));
    EXPECT_EQ(work.port, 995);
    const QString saved = home.support() + QStringLiteral("/Test Mail proxy pop1.json");
    EXPECT_EQ(QFile::permissions(saved), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ReadUser | QFileDevice::WriteUser)
        << "the replaced values are private";
    const QByteArray switched = readFile(config());
    QByteArray expected(kAccounts);
    // The switch points the account at localhost:5033, folds the real server into the user as
    // user%server, and sets security to none. Every other line stays byte-identical, other
    // accounts included.
    expected.replace(
        "server = pop.example.org\nport = 995\nuser = alice\nsecurity = ssl",
        "server = localhost\nport = 5033\nuser = alice%pop.example.org\nsecurity = none");
    EXPECT_EQ(switched, expected) << "only the switched keys of that account change";

    // The file is already switched, yet the real port still comes back, and the file is left
    // alone.
    MailClientAccount again = KestrixTest::accountWithID("pop1");
    ASSERT_TRUE(client.enableProxy(again, 5033));
    EXPECT_EQ(again.port, 995) << "a second switch answers the real port again";
    EXPECT_EQ(readFile(config()), switched) << "no user%server%server";

    // Switching back with the original port restores every byte and deletes the saved values.
    EXPECT_TRUE(client.disableProxy(work, 995));
    EXPECT_EQ(readFile(config()), QByteArray(kAccounts));
    EXPECT_FALSE(QFile::exists(saved));
}

TEST_F(TestMail, SwitchingBackWithAnotherPortOrWithoutSavedValues) {
    MailClientAS client(KestrixTest::kTestMail);
    MailClientAccount old = KestrixTest::accountWithID("pop2");
    ASSERT_TRUE(client.enableProxy(old, 5033));
    // pop2 started on 110, so the port written back is the one passed in, not the saved one.
    EXPECT_TRUE(client.disableProxy(old, 995));
    EXPECT_TRUE(readFile(config()).contains("server = mail.example.net\nport = 995\nuser = bob\n"));

    // Without saved values the user name tells the server.
    ASSERT_TRUE(client.enableProxy(old, 5033));
    // With the saved values gone, the server is taken from after the % in the user name.
    QFile::remove(home.support() + QStringLiteral("/Test Mail proxy pop2.json"));
    EXPECT_TRUE(client.disableProxy(old, 110));
    EXPECT_TRUE(readFile(config()).contains("server = mail.example.net\nport = 110\nuser = bob\n"));
}

TEST_F(TestMail, RefusesToSwitchAnImapAccount) {
    MailClientAS client(KestrixTest::kTestMail);
    MailClientAccount home = KestrixTest::accountWithID("imap1");
    home.port = 993;
    // An IMAP account is refused by returning false, not by throwing, and both the port and the
    // file stay unchanged.
    EXPECT_FALSE(client.enableProxy(home, 5033));
    EXPECT_EQ(home.port, 993);
    EXPECT_EQ(readFile(config()), QByteArray(kAccounts));
}

TEST_F(TestMail, RecordsThatAPasswordArrivedOnStandardInput) {
    MailClientAS client(KestrixTest::kTestMail);
    client.setPassword("pop1", "hunter2 and more");
    const QByteArray written = readFile(config());
    // 16 is the length of "hunter2 and more". Test Mail stores only that length and the hash of
    // what it read, never the text itself.
    EXPECT_TRUE(written.contains("password_received = 16\n"));
    EXPECT_TRUE(written.contains(
        "password_sha256 = " +
        QCryptographicHash::hash("hunter2 and more", QCryptographicHash::Sha256).toHex()));
    EXPECT_FALSE(written.contains("hunter2"));
    // The call line holds only the account id, so the password was not passed as an argument.
    EXPECT_EQ(calls(), "setpassword\tpop1\n");
}

TEST_F(TestMail, RecordsEveryCallAndFailsAHandlerWhenTold) {
    MailClientAS client(KestrixTest::kTestMail);
    client.beginFetch();
    client.beginFetch("pop1");
    // beginFetch without an account passes an empty argument; with one, the handler becomes
    // beginfetchinaccount.
    EXPECT_EQ(calls(), "beginfetch\t\nbeginfetchinaccount\tpop1\n");

    KestrixTest::writeFile(
        config(),
        QByteArray(kAccounts).replace("[Test Mail]\n", "[Test Mail]\nfail_beginfetch = no mail\n"));
    try {
        client.beginFetch();
        ADD_FAILURE() << "no error";
    } catch (const OVAppleScriptException& error) {
        EXPECT_EQ(error.message(), "Script Error #1: no mail");
    }
}

} // namespace
