// The data kestrix-filter opens: what the filters need of it is what the agent's start-up gives
// them, without the account models.
#include "filter/senders.h"
#include "model/emailtable.h"
#include "retrieval/accountmodels.h"
#include "tests/support/datafixture.h"
#include "tests/support/startchecks.h"
#include "tests/support/testenv.h"
#include "tools/filterdata.h"

namespace {

class FilterDataTest : public KestrixTest::FreshDataTest {
protected:
    void open() override { FilterData::open(); }

    KestrixTest::ScopedXdgHome myHome;
};

TEST_F(FilterDataTest, OpensEveryDatabaseTheFiltersNeedButNoAccountModel) {
    EXPECT_NE(CoreModels::bayesianDatabase(), nullptr);
    EXPECT_NE(EmailTable::registered(), nullptr);
    EXPECT_NE(CoreModels::deliveryModel(), nullptr);
    EXPECT_NO_THROW((void)SenderTable::shared());
    EXPECT_EQ(AccountModels::accountsTable(), nullptr);
    EXPECT_FALSE(CoreModels::accountsDatabase()->TableExists(AccountsTable::kName));
    EXPECT_TRUE(FilterData::ownAddresses().empty());
}

TEST_F(FilterDataTest, TheFirstOpenWritesTheFirstRunSettingsOnce) {
    KestrixTest::expectFirstRunSettingsOnce([this] { startOver(); });
}

TEST_F(FilterDataTest, ACollectedMessageGetsTheTrashPreferenceOfItsType) {
    KestrixTest::expectTrashPreferenceOnCollection();
}

// The accounts as the agent or the desktop program stored them; the tool reads the same
// addresses as the agent's accounts table answers.
TEST_F(FilterDataTest, OwnAddressesAreTheAgentsAccountAddresses) {
    struct Account {
        const char* user;
        const char* server;
        const char* address;
    };
    const Account accounts[] = {
        {"alice", "mail.example.org", "alice@example.org"},
        {"bob", "pop.example.net", ""}, // no address: user name "@" server
        {"carol%x", "imap.example.com", "Carol <carol@example.com>"},
    };
    AccountModels::setupDesktopDBs();
    EXPECT_TRUE(FilterData::ownAddresses().empty()); // the table, no rows
    for (const Account& account : accounts) {
        auto record = std::dynamic_pointer_cast<AccountRecord>(
            AccountModels::accountsTable()->getNewRecord());
        record->setUsername(account.user);
        record->setMailserver(account.server);
        record->setEmailaddress(account.address);
        record->save();
    }
    const std::vector<std::string> expected{"alice@example.org", "bob@pop.example.net",
                                            "Carol <carol@example.com>"};
    EXPECT_EQ(AccountModels::accountsTable()->allEmailAddresses(), expected);
    startOver(); // as a later run of the tool, which sets no account model up
    EXPECT_EQ(AccountModels::accountsTable(), nullptr);
    EXPECT_EQ(FilterData::ownAddresses(), expected);
}

} // namespace
