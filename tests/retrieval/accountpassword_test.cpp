// Account passwords: with a real GNOME Keyring the secret stands in the keyring and never in
// the accounts' "password" column; without a keyring nothing is written in the clear and the
// log says why.
//
// The keychain library keeps the session bus it first reached for the life of the process, so
// each case runs in a child process of its own (a disabled test run by name), in the
// environment it needs.
#include "retrieval/password.h"
#include "tests/retrieval/accountfixture.h"
#include "tests/support/keyring.h"
#include "tests/support/logcapture.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using KestrixTest::AccountFixture;
using KestrixTest::filesContaining;

namespace {

const std::string kSecret = "acc0unt s3cret \xc3\xa9 '\"%";
const std::vector<std::string> kEmptyColumn = {""};


// --- With a keyring -------------------------------------------------------------------------

TEST(AccountPasswordInKeyring, StandsInTheKeyringAndNeverInTheColumn) {
    KestrixTest::runDisabledSuiteInChild("DISABLED_AccountPasswordInKeyringChild", QProcessEnvironment::systemEnvironment());
}

class DISABLED_AccountPasswordInKeyringChild : public AccountFixture {
protected:
    void SetUp() override {
        myKeyring = std::make_unique<KestrixTest::PrivateKeyring>();
        ASSERT_TRUE(myKeyring->running()) << myKeyring->report().toStdString();
        AccountFixture::SetUp();
    }
    void TearDown() override {
        AccountFixture::TearDown();
        myKeyring.reset();
    }
    // Nothing below the test's folder or the keyring's holds the secret as plain bytes.
    void expectNoFileHoldsTheSecret() const {
        const QByteArray secret = QByteArray::fromStdString(kSecret);
        EXPECT_TRUE(filesContaining(myDir.path(), secret).isEmpty());
        EXPECT_TRUE(filesContaining(myKeyring->home(), secret).isEmpty());
    }

    std::unique_ptr<KestrixTest::PrivateKeyring> myKeyring;
};

TEST_F(DISABLED_AccountPasswordInKeyringChild, SavedAccountsReadTheirPasswordBack) {
    // Incoming: the password is written after the key is complete.
    const auto account = addAccount("alice", "pop.example.com");
    account->setPassword(kSecret);
    account->save();
    EXPECT_EQ(account->password(), kSecret);
    EXPECT_EQ(columnFromFile(accountsFile(), "SELECT password FROM Accounts"), kEmptyColumn);
    EXPECT_FALSE(accounts()->somePasswordsMissing());

    // Outgoing: an editor that sets the password first; it reaches the keyring on save.
    const auto out = newOutAccount();
    out->setPassword(kSecret + "-smtp");
    out->setUsername("alice");
    out->setMailserver("smtp.example.com");
    out->save();
    EXPECT_EQ(columnFromFile(mainFile(), "SELECT password FROM OutAccounts"), kEmptyColumn);
    EXPECT_FALSE(outAccounts()->somePasswordsMissing());

    // Another start reads both from the keyring, each under its own protocol.
    startOver();
    const auto reloaded = accounts()->GetAccount("pop.example.com", "alice");
    ASSERT_NE(reloaded, nullptr);
    EXPECT_NE(reloaded, account);
    EXPECT_EQ(reloaded->password(), kSecret);
    EXPECT_EQ(OVPassword("alice", "pop.example.com", "pop3").Password(), kSecret);
    EXPECT_EQ(OVPassword("alice", "smtp.example.com", "smtp").Password(), kSecret + "-smtp");
    const auto outReloaded =
        AccountModels::outgoingAccountsModel()->data().valueAt(0).toObject<OutAccountRecord>();
    ASSERT_NE(outReloaded, nullptr);
    EXPECT_EQ(outReloaded->password(), kSecret + "-smtp");

    // An account whose password the keyring lacks is reported.
    EXPECT_FALSE(accounts()->somePasswordsMissing());
    addAccount("bob", "imap.example.com");
    EXPECT_TRUE(accounts()->somePasswordsMissing());
    expectNoFileHoldsTheSecret();
}

// --- Without a keyring ----------------------------------------------------------------------

TEST(AccountPasswordWithoutKeyring, NothingIsWrittenInTheClear) {
    QTemporaryDir dir(QStringLiteral("/tmp/kxan-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const QProcessEnvironment environment = KestrixTest::environmentWithoutKeyring(dir);
    KestrixTest::runDisabledSuiteInChild("DISABLED_AccountPasswordWithoutKeyringChild", environment);
    EXPECT_TRUE(filesContaining(dir.path(), QByteArray::fromStdString(kSecret)).isEmpty());
}

using DISABLED_AccountPasswordWithoutKeyringChild = AccountFixture;

TEST_F(DISABLED_AccountPasswordWithoutKeyringChild, TheColumnStaysEmptyAndTheLogSaysWhy) {
    KestrixTest::LogCapture log;
    const auto account = addAccount("carol", "pop.example.com");
    account->setPassword(kSecret);
    account->save();
    const auto out = newOutAccount();
    out->setUsername("carol");
    out->setMailserver("smtp.example.com");
    out->setPassword(kSecret);
    out->save();

    EXPECT_EQ(columnFromFile(accountsFile(), "SELECT password FROM Accounts"), kEmptyColumn);
    EXPECT_EQ(columnFromFile(mainFile(), "SELECT password FROM OutAccounts"), kEmptyColumn);
    EXPECT_EQ(account->password(), "");
    EXPECT_TRUE(accounts()->somePasswordsMissing());
    EXPECT_TRUE(outAccounts()->somePasswordsMissing());

    int warnings = 0;
    for (const auto& line : log.lines()) {
        warnings += line.level == OVException::Warning &&
                    line.message.find("GNOME Keyring, KeePassXC or KWallet") != std::string::npos;
        EXPECT_EQ(line.message.find(kSecret), std::string::npos) << line.message;
    }
    EXPECT_EQ(warnings, 1);
    EXPECT_TRUE(filesContaining(myDir.path(), QByteArray::fromStdString(kSecret)).isEmpty());
}

} // namespace
