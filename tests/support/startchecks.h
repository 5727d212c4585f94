// Test support: what every program's data start-up owes the filters (the agent's and the
// command-line tool's), checked the same way for each. Header only: the tests that use it link
// the layers it names.
#pragma once

#include "model/coremodels.h"
#include "model/emailtable.h"
#include "tests/support/firstrunsettings.h"

#include <QDateTime>
#include <gtest/gtest.h>

#include <functional>

namespace KestrixTest {

// The first start writes the first-run settings; starting over writes nothing more.
inline void expectFirstRunSettingsOnce(const std::function<void()>& startOver) {
    EXPECT_EQ(storedSettings(*CoreModels::database()), firstRunSettings());
    startOver();
    EXPECT_EQ(storedSettings(*CoreModels::database()), firstRunSettings());
}

// A message that the e-mail program collects gets the trash preference of its type.
inline void expectTrashPreferenceOnCollection() {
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

} // namespace KestrixTest
