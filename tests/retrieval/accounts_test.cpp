// The account tables on real files: defaults, write rules, queries and what survives a restart.
// Nothing here reads or writes a password, so no test in this file reaches the keychain (see
// accountpassword_test.cpp for that).
#include "tests/retrieval/accountfixture.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <vector>

using KestrixTest::AccountFixture;

namespace {

using AccountsTest = AccountFixture;

TEST_F(AccountsTest, ANewAccountIsAnEnabledPop3AccountOnTheStandardPort) {
    const auto account = newAccount();
    // The id is -1 until the first save.
    EXPECT_EQ(account->accountID(), -1);
    EXPECT_EQ(account->description(), "Untitled Account");
    EXPECT_TRUE(account->enabled());
    EXPECT_EQ(account->accountType(), AccountRecordCore::POP3);
    EXPECT_EQ(account->accountTypeString(), "POP3");
    EXPECT_EQ(account->originalPort(), 110);
    EXPECT_FALSE(account->useCustomPort());
    EXPECT_FALSE(account->proxied());
    EXPECT_EQ(account->ssl(), 0);
    EXPECT_EQ(account->emailProgramName(), "Kestrix");
    EXPECT_EQ(account->emailProgramCode(), "kXQ2");
    EXPECT_EQ(account->username(), "");
    EXPECT_EQ(account->mailserver(), "");
    EXPECT_EQ(account->emailaddress(), "");

    // Saving assigns the id and puts the record into the model, where GetAccount finds it.
    account->setUsername("kim");
    account->setMailserver("pop.example.com");
    account->save();
    EXPECT_GT(account->accountID(), 0);
    // The model is keyed by account id and holds the same object that was saved.
    EXPECT_EQ(AccountModels::accountsModel()->value(account->accountID()).toObject<AccountRecord>(),
              account);
    EXPECT_EQ(accounts()->GetAccount("pop.example.com", "kim"), account);
    // Concatenating three columns into one text per row checks ssl, port and enabled with a single
    // read of the file. Enabled is stored as 1.
    EXPECT_EQ(columnFromFile(accountsFile(), "SELECT ssl || '/' || originalPort || '/' || enabled "
                                             "FROM Accounts"),
              std::vector<std::string>{"0/110/1"});
}

TEST_F(AccountsTest, DerivedValuesOfEachType) {
    struct Case {
        int type;
        const char* name;
        const char* protocol;
        int port;
        int sslPort;
    };
    // Type 3 shares POP3's protocol and ports. Types 2 and 7 have no name, no protocol and port 0.
    const Case cases[] = {
        {0, "POP3", "pop3", 110, 995},
        {1, "IMAP", "imap", 143, 993},
        {3, "Old POP3", "pop3", 110, 995},
        {2, "", "", 0, 0},
        {7, "", "", 0, 0},
    };
    const auto account = newAccount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(account->accountTypeString(c.type), c.name);
        EXPECT_EQ(account->protocolDescription(c.type), c.protocol);
        EXPECT_EQ(account->defaultPort(c.type), c.port);
        EXPECT_EQ(account->defaultSSLPort(c.type), c.sslPort);
    }
    account->setAccountType(AccountRecordCore::IMAP);
    EXPECT_EQ(account->protocolDescription(), "imap"); // -1 is the account's own type
    EXPECT_EQ(account->defaultSSLPort(), 993);
}

// While no port has been chosen, the port follows the type: 143 for IMAP, and 110 for both POP3
// and OldPOP3.
TEST_F(AccountsTest, AStandardPortFollowsTheTypeAndAChosenPortStays) {
    const auto standard = newAccount();
    standard->setAccountType(AccountRecordCore::IMAP);
    EXPECT_EQ(standard->originalPort(), 143);
    standard->setAccountType(AccountRecordCore::POP3);
    EXPECT_EQ(standard->originalPort(), 110);
    standard->setAccountType(AccountRecordCore::OldPOP3);
    EXPECT_EQ(standard->originalPort(), 110);

    const auto chosen = newAccount();
    // A port set by hand survives every later change of type.
    chosen->setOriginalPort(2110);
    chosen->setAccountType(AccountRecordCore::IMAP);
    EXPECT_EQ(chosen->originalPort(), 2110);
    chosen->setAccountType(AccountRecordCore::POP3);
    EXPECT_EQ(chosen->originalPort(), 2110);

    // The rule holds on a stored account too, and what it wrote is what the file keeps.
    standard->setUsername("lee");
    standard->setMailserver("mail.example.com");
    standard->save();
    standard->setAccountType(AccountRecordCore::IMAP);
    standard->save();
    // After the second save the file holds type 1 with port 143, not the 110 saved first.
    EXPECT_EQ(columnFromFile(accountsFile(), "SELECT accountType || '/' || originalPort FROM "
                                             "Accounts"),
              std::vector<std::string>{"1/143"});
}

TEST_F(AccountsTest, WritingThePortDecidesWhetherItIsCustom) {
    struct Case {
        int type;
        int ssl;
        int port;
        bool custom;
    };
    // Traced through the table: POP3 with ssl 0 is never custom, even at 2110. With ssl 1, 2110 is
    // custom, while 995 and 110 are not. IMAP with ssl 2 counts 993 as standard and 110 as custom.
    const Case cases[] = {
        {AccountRecordCore::POP3, 0, 995, false}, // the secure standard port
        {AccountRecordCore::POP3, 1, 995, false}, {AccountRecordCore::POP3, 0, 2110, false},
        {AccountRecordCore::POP3, 1, 2110, true}, {AccountRecordCore::POP3, 1, 110, false},
        {AccountRecordCore::IMAP, 2, 993, false}, {AccountRecordCore::IMAP, 2, 110, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.ssl) + "/" +
                     std::to_string(c.port));
        const auto account = newAccount();
        account->setAccountType(c.type);
        account->setSsl(c.ssl);
        account->setUseCustomPort(!c.custom); // the rule overwrites whatever stood there
        account->setOriginalPort(c.port);
        EXPECT_EQ(account->useCustomPort(), c.custom);
        EXPECT_EQ(account->originalPort(), c.port);
    }
}

TEST_F(AccountsTest, QueriesOverTheAccountsTable) {
    // An empty table gives the neutral answers.
    EXPECT_FALSE(accounts()->someAccountEnabled());
    EXPECT_TRUE(accounts()->allEmailAddresses().empty());
    EXPECT_EQ(accounts()->IMAPcount(), 0);
    EXPECT_EQ(accounts()->POPcount(), 0);
    // On an empty table this answers true, the neutral answer for "only".
    EXPECT_TRUE(accounts()->hasOnlyHelperAccounts());
    EXPECT_EQ(accounts()->GetAccount("pop.example.com", "kim"), nullptr);
    EXPECT_FALSE(accounts()->somePasswordsMissing()); // no record, so no keychain question

    // An account without an address stands for its log-in.
    const auto noAddress = addAccount("kim", "pop.example.com");
    // With no address, allEmailAddresses builds user@server, while enabledEmailAddresses gives an
    // empty string for the same account.
    EXPECT_EQ(accounts()->allEmailAddresses(), std::vector<std::string>{"kim@pop.example.com"});
    EXPECT_EQ(accounts()->enabledEmailAddresses(), std::vector<std::string>{""});

    const auto imap = addAccount("lee", "imap.example.com", "lee@example.com");
    imap->setAccountType(AccountRecordCore::IMAP);
    imap->setProxied(true);
    imap->save();
    const auto oldPop = addAccount("max", "old.example.com", "max@example.com");
    oldPop->setAccountType(AccountRecordCore::OldPOP3);
    oldPop->setEnabled(false);
    oldPop->save();

    EXPECT_TRUE(accounts()->someAccountEnabled());
    EXPECT_EQ(
        accounts()->allEmailAddresses(),
        (std::vector<std::string>{"kim@pop.example.com", "lee@example.com", "max@example.com"}));
    // Max is left out because he is disabled; kim's empty entry stays.
    EXPECT_EQ(accounts()->enabledEmailAddresses(),
              (std::vector<std::string>{"", "lee@example.com"}));
    EXPECT_EQ(accounts()->IMAPcount(), 1);
    // OldPOP3 counts as POP, and the count includes the disabled max.
    EXPECT_EQ(accounts()->POPcount(), 2);
    // "proxied" is never written for kim: that counts as not proxied.
    EXPECT_EQ(accounts()->NumberOfEnabledAccounts(true), 1);
    // Lee is the one enabled proxied account, and kim the one enabled account that is not proxied.
    EXPECT_EQ(accounts()->NumberOfEnabledAccounts(false), 1);
    EXPECT_FALSE(accounts()->hasOnlyHelperAccounts());
    imap->setEnabled(false);
    imap->save();
    // Once lee is disabled, only kim (enabled, not proxied) and the disabled max remain, and the
    // answer turns true.
    EXPECT_TRUE(accounts()->hasOnlyHelperAccounts());
    EXPECT_EQ(accounts()->NumberOfEnabledAccounts(false), 1);

    EXPECT_EQ(accounts()->GetAccount("imap.example.com", "lee"), imap);
    EXPECT_EQ(accounts()->GetAccount("imap.example.com", "kim"), nullptr);
    // A log-in name is a value, never part of the statement.
    EXPECT_EQ(accounts()->GetAccount("pop.example.com", "x' OR '1'='1"), nullptr);
    // The name includes a NUL (length 5). It must not match kim by being cut short at the NUL.
    EXPECT_EQ(accounts()->GetAccount("pop.example.com", std::string("kim\0x", 5)), nullptr);
}

TEST_F(AccountsTest, AFailedQueryIsLoggedAndGivesTheNeutralAnswer) {
    addAccount("kim", "pop.example.com");
    // Both tables are dropped, so every query below fails inside the database.
    myAccountsDb->execute({"DROP TABLE Accounts", {}});
    myMainDb->execute({"DROP TABLE OutAccounts", {}});

    KestrixTest::LogCapture log;
    EXPECT_FALSE(accounts()->someAccountEnabled());
    EXPECT_TRUE(accounts()->allEmailAddresses().empty());
    EXPECT_TRUE(accounts()->enabledEmailAddresses().empty());
    EXPECT_EQ(accounts()->IMAPcount(), 0);
    EXPECT_EQ(accounts()->POPcount(), 0);
    EXPECT_EQ(accounts()->NumberOfEnabledAccounts(false), 0);
    EXPECT_EQ(accounts()->GetAccount("pop.example.com", "kim"), nullptr);
    EXPECT_EQ(outAccounts()->enabledAccount(), -1);
    int logged = 0;
    for (const auto& line : log.messages())
        logged += line.find("no such table") != std::string::npos;
    // There are eight failing queries, each logged once: the seven account-table calls above and
    // enabledAccount.
    EXPECT_EQ(logged, 8);
}

TEST_F(AccountsTest, OneOutgoingAccountAtATime) {
    const auto first = newOutAccount();
    // The description is a placeholder until a server is set; from then on it follows the server
    // name.
    EXPECT_EQ(first->description(), "Untitled SMTP Account");
    EXPECT_FALSE(first->enabled());
    EXPECT_EQ(first->accountType(), 3);
    EXPECT_EQ(first->port(), 25);
    EXPECT_EQ(first->defaultPort(), 25);
    EXPECT_FALSE(first->usecustomport());
    EXPECT_EQ(outAccounts()->enabledAccount(), -1);

    first->setMailserver("smtp.example.com");
    EXPECT_EQ(first->description(), "smtp.example.com");
    first->setEnabled(true);
    first->save();
    EXPECT_EQ(outAccounts()->enabledAccount(), first->accountID());

    const auto second = newOutAccount();
    second->setMailserver("smtp.example.org");
    second->save();
    EXPECT_EQ(outAccounts()->enabledAccount(), first->accountID()); // a new one is not enabled
    second->setEnabled(true);
    // The first is disabled and saved at once, before the second is even saved.
    EXPECT_FALSE(first->enabled());
    // Both rows read 0 while the second account is not yet saved, so for a moment no outgoing
    // account is enabled.
    EXPECT_EQ(columnFromFile(mainFile(), "SELECT enabled FROM OutAccounts ORDER BY accountid"),
              (std::vector<std::string>{"0", "0"}));
    EXPECT_EQ(outAccounts()->enabledAccount(), -1);
    second->save();
    EXPECT_EQ(outAccounts()->enabledAccount(), second->accountID());
    // Both outgoing accounts are counted, not just the enabled one.
    EXPECT_EQ(AccountModels::NumberOfOutgoingAccounts(), 2u);

    second->setEnabled(false);
    second->save();
    EXPECT_EQ(outAccounts()->enabledAccount(), -1);
}

TEST_F(AccountsTest, ARestartFindsEveryAccountInItsModel) {
    const auto account = addAccount("kim", "pop.example.com", "kim@example.com");
    account->setAccountType(AccountRecordCore::IMAP);
    account->setSsl(1);
    account->setOriginalPort(1993);
    account->save();
    const auto out = newOutAccount();
    out->setMailserver("smtp.example.com");
    out->setEnabled(true);
    out->save();

    // The same files are reopened and every model is built again from them.
    startOver();
    // Model names are found whatever their letter case.
    const OVModelPtr model = OVModelGlobals::model("accounts");
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model, AccountModels::accountsModel());
    EXPECT_EQ(model->savemode(), 1);
    ASSERT_EQ(model->data().count(), 1u);
    const auto loaded = model->data().valueAt(0).toObject<AccountRecord>();
    ASSERT_NE(loaded, nullptr);
    EXPECT_NE(loaded, account);
    EXPECT_EQ(loaded->emailaddress(), "kim@example.com");
    EXPECT_EQ(loaded->accountType(), AccountRecordCore::IMAP);
    EXPECT_EQ(loaded->originalPort(), 1993);
    // The custom flag is read back from the file: port 1993 is not the standard port for IMAP with
    // ssl 1.
    EXPECT_TRUE(loaded->useCustomPort());
    // The lookup by server and log-in now returns the reloaded object, not the one saved before
    // the restart.
    EXPECT_EQ(accounts()->GetAccount("pop.example.com", "kim"), loaded);

    ASSERT_EQ(AccountModels::NumberOfOutgoingAccounts(), 1u);
    EXPECT_EQ(outAccounts()->enabledAccount(), out->accountID());
    const auto outLoaded =
        OVModelGlobals::model("OUTACCOUNTS")->data().valueAt(0).toObject<OutAccountRecord>();
    ASSERT_NE(outLoaded, nullptr);
    EXPECT_EQ(outLoaded->description(), "smtp.example.com");
}

} // namespace
