// The program data as the agent and the command-line tool open it.
#include "filter/decision.h"
#include "model/emailtable.h"
#include "startup/programdata.h"
#include "tests/support/datafixture.h"
#include "tests/support/firstrunsettings.h"

#include <QDateTime>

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
    EXPECT_EQ(KestrixTest::storedSettings(*CoreModels::database()),
              KestrixTest::firstRunSettings());
    startOver();
    EXPECT_EQ(KestrixTest::storedSettings(*CoreModels::database()),
              KestrixTest::firstRunSettings());
}

TEST_F(ProgramDataTest, ACollectedMessageGetsTheTrashPreferenceOfItsType) {
    const EmailRecordCorePtr record =
        EmailTable::registered()->newCollectedRecord("Subject: x\r\n\r\nbody\r\n", "u", 20, 1);
    record->setStatus(MessageTypes::ProbableGood);
    ASSERT_FALSE(record->trashdate());
    record->setRetrieved(true);
    // Good mail's default disposition: the trash three days after the e-mail program took it.
    ASSERT_TRUE(record->trashdate());
    EXPECT_NEAR(
        static_cast<double>(QDateTime::currentDateTime().secsTo(record->trashdate()->dateTime())),
        259200, 60); // three days
    EXPECT_TRUE(record->Retrieved());
}

} // namespace
