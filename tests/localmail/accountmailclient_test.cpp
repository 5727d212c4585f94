// The desktop's account operations through the account's e-mail program (Test Mail): which
// handlers run with which arguments, and what the account keeps of the answers.
#include "localmail/accountmailclient.h"
#include "model/coremodels.h"
#include "model/settings.h"
#include "retrieval/accountmodels.h"
#include "startup/programdata.h"
#include "tests/localmail/scriptfolder.h"
#include "tests/support/datafixture.h"
#include "tests/support/testmail.h"

#include <gtest/gtest.h>

namespace {

using KestrixTest::readFile;

// The Test Mail configuration: the first section answers whether the program wants a password, and
// the two account sections are what the handlers read and rewrite.
constexpr const char* kAccounts = "[Test Mail]\nneedsPasswordSupplied = true\n\n"
                                  "[Account pop1]\ntype = POP3\ndescription = Work\n"
                                  "server = pop.example.org\nport = 995\nuser = alice\n\n"
                                  "[Account imap1]\ntype = IMAP\ndescription = Home\n"
                                  "server = imap.example.org\nport = 993\nuser = alice\n\n";

class AccountOperations : public KestrixTest::FreshDataTest {
protected:
    // Sets the proxy port to 6044 as the data opens, which is why every enableproxy call below
    // carries 6044.
    void open() override {
        ProgramData::open();
        CoreModels::SettingsModel()->setValue(std::string(SettingsKeys::POPProxyPort), 6044);
    }
    void SetUp() override {
        FreshDataTest::SetUp();
        // Installs Test Mail into the fresh home, then writes its configuration and points the
        // environment variable at it.
        ASSERT_TRUE(KestrixTest::installTestMail(home.folder(), home.support()));
        KestrixTest::writeFile(config(), kAccounts);
        qputenv("KESTRIX_TEST_MAIL_CONFIG", QFile::encodeName(config()));
    }
    void TearDown() override {
        // Removes the variable so that no later test reaches this test's configuration file.
        qunsetenv("KESTRIX_TEST_MAIL_CONFIG");
        FreshDataTest::TearDown();
    }

    [[nodiscard]] QString config() const {
        return home.home().root() + QStringLiteral("/mail.ini");
    }
    // Reads the file where each handler call is logged, one line per call with its arguments
    // separated by tabs.
    [[nodiscard]] QByteArray calls() const {
        return readFile(home.home().root() + QStringLiteral("/calls"));
    }
    // Creates and saves an account bound to Test Mail; the proxied flag decides whether enabling,
    // disabling and deleting switch the account in the program.
    static AccountRecordPtr addAccount(const char* emailAccountID, int type, bool proxied) {
        auto account = std::dynamic_pointer_cast<AccountRecord>(
            AccountModels::accountsTable()->getNewRecord());
        account->setDescription("Work");
        account->setUsername("alice");
        account->setMailserver(type == AccountRecordCore::IMAP ? "imap.example.org"
                                                               : "pop.example.org");
        account->setAccountType(type);
        account->setEmailProgramName(KestrixTest::kTestMail);
        account->setEmailAccountID(emailAccountID);
        account->setProxied(proxied);
        account->save();
        return account;
    }

    KestrixTest::ScriptHome home;
};

TEST_F(AccountOperations, SwitchingOnKeepsTheOldPortAndLetsTheProgramAskForThePassword) {
    const AccountRecordPtr account = addAccount("pop1", AccountRecordCore::POP3, true);
    AccountMailClient client(account);
    ASSERT_TRUE(client.setProxyStatus(true));
    // The original port is taken from the program's own record of pop1, which gives 995.
    EXPECT_EQ(account->originalPort(), 995);
    // No password in the keychain: the e-mail program checks the account and asks the user.
    EXPECT_EQ(calls(), "enableproxy\tpop1\t6044\nbeginfetchinaccount\tpop1\n");
    // Switching on rewrites the user as user%server in the program's configuration.
    EXPECT_TRUE(readFile(config()).contains("user = alice%pop.example.org\n"));

    EXPECT_TRUE(client.setProxyStatus(false));
    EXPECT_TRUE(calls().endsWith("disableproxy\tpop1\t995\n"));
    // Switching off restores the configuration byte for byte.
    EXPECT_EQ(readFile(config()), QByteArray(kAccounts));
}

TEST_F(AccountOperations, ARefusedSwitchLeavesTheAccountAsItWas) {
    const AccountRecordPtr account = addAccount("imap1", AccountRecordCore::IMAP, true);
    // Presets a different original port, so the check below can show that a refused switch does
    // not overwrite it.
    account->setOriginalPort(143);
    account->save();
    AccountMailClient client(account);
    EXPECT_FALSE(client.setProxyStatus(true));
    EXPECT_EQ(account->originalPort(), 143);
    // Only the attempt is logged; after a refusal no fetch is started.
    EXPECT_EQ(calls(), "enableproxy\timap1\t6044\n");
}

TEST_F(AccountOperations, EnablingAndDeletingSwitchOnlyProxiedAccounts) {
    const AccountRecordPtr proxied = addAccount("pop1", AccountRecordCore::POP3, true);
    AccountMailClient client(proxied);
    ASSERT_TRUE(client.setProxyStatus(true));
    // Disabling a proxied account switches it off with its original port 995.
    client.setEnabled(false);
    EXPECT_FALSE(proxied->enabled());
    EXPECT_TRUE(calls().endsWith("disableproxy\tpop1\t995\n"));
    const QByteArray disabled = calls();
    // Once disabled, the account is not switched again before deletion.
    client.prepareDelete(); // disabled already: nothing more to switch
    EXPECT_EQ(calls(), disabled);
    client.setEnabled(true);
    // Enabling the account again switches it back on with the proxy port.
    EXPECT_TRUE(calls().mid(disabled.size()).startsWith("enableproxy\tpop1\t6044\n"));
    client.prepareDelete();
    EXPECT_TRUE(calls().endsWith("disableproxy\tpop1\t995\n"));

    // Same program account, but not proxied: none of the operations below may log a handler call.
    const AccountRecordPtr plain = addAccount("pop1", AccountRecordCore::POP3, false);
    const QByteArray before = calls();
    AccountMailClient plainClient(plain);
    plainClient.setEnabled(false);
    plainClient.prepareDelete();
    EXPECT_EQ(calls(), before);
}

TEST_F(AccountOperations, ANewPasswordReachesTheProgramOnStandardInputWhenItWantsOne) {
    const AccountRecordPtr account = addAccount("pop1", AccountRecordCore::POP3, true);
    AccountMailClient client(account);
    EXPECT_TRUE(client.supplyNewPasswordToKeychain("n3w pass"));
    // Test Mail records only the length it received: "n3w pass" has 8 characters. The log check
    // that follows shows the password never appears among the call arguments.
    EXPECT_TRUE(readFile(config()).contains("password_received = 8\n"));
    EXPECT_FALSE(calls().contains("n3w"));

    KestrixTest::writeFile(config(),
                           QByteArray(kAccounts).replace("needsPasswordSupplied = true",
                                                         "needsPasswordSupplied = false"));
    // When the program reports that it wants no password, nothing is sent and the call returns
    // false.
    EXPECT_FALSE(client.supplyNewPasswordToKeychain("other"));
    EXPECT_FALSE(readFile(config()).contains("password_received"));
}

} // namespace
