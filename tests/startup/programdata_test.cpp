// The program data as the agent and the command-line tool open it.
#include "filter/decision.h"
#include "model/emailtable.h"
#include "retrieval/uids.h"
#include "startup/programdata.h"
#include "tests/support/datafixture.h"
#include "tests/support/startchecks.h"

namespace {

class ProgramDataTest : public KestrixTest::FreshDataTest {
protected:
    void open() override { ProgramData::open(); }
};

TEST_F(ProgramDataTest, OpensEveryDatabaseTheFiltersNeed) {
    EXPECT_NE(CoreModels::bayesianDatabase(), nullptr);
    EXPECT_NE(EmailTable::registered(), nullptr);
    EXPECT_NE(CoreModels::deliveryModel(), nullptr);
    EXPECT_TRUE(ProgramData::ownAddresses().empty());
}

TEST_F(ProgramDataTest, TheFirstOpenWritesTheFirstRunSettingsOnce) {
    KestrixTest::expectFirstRunSettingsOnce([this] { startOver(); });
}

TEST_F(ProgramDataTest, ACollectedMessageGetsTheTrashPreferenceOfItsType) {
    KestrixTest::expectTrashPreferenceOnCollection();
}

TEST_F(ProgramDataTest, AMessageReachesItsOwnRowOfTheUIDTable) {
    const auto uids = std::dynamic_pointer_cast<KXUIDsModel>(CoreModels::UIDsModel());
    ASSERT_TRUE(uids);
    const KXUIDsTablePtr table = uids->Table();
    const auto message = [](const char* uid, std::int64_t account) {
        const EmailRecordCorePtr record =
            EmailTable::registered()->newCollectedRecord("Subject: x\r\n\r\nbody\r\n", uid, 20, 1);
        record->setAccountID(account);
        return record;
    };
    const EmailRecordCorePtr first = message("uid-1", 1);
    first->save();
    // One row object per message object; unsaved until the message is taken in.
    const OVRecordPtr row = first->UIDRecord();
    ASSERT_TRUE(row);
    EXPECT_EQ(first->UIDRecord(), row);
    EXPECT_FALSE(row->exists());
    first->setField(EmailColumns::online, true);
    EXPECT_EQ(table->UIDsForAccount(1), std::vector<std::string>{"uid-1"});
    first->setField(EmailColumns::deleted, true);
    EXPECT_EQ(table->UIDsToDelete(1), std::vector<std::string>{"uid-1"});
    // The same UID on another account is another row.
    const EmailRecordCorePtr second = message("uid-1", 2);
    EXPECT_FALSE(second->UIDRecord()->exists());
    // A new object of the stored message finds the stored row.
    const auto again = EmailTable::registered()->MessageByUID_("uid-1", 1);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->field(EmailColumns::deleteFlag).toBool());
}

} // namespace
