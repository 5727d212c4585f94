// The message preparer on real files and a real e-mail table: whatever the number of workers
// and the size of the window, the judging thread gets every message once, in input order.
#include "tests/support/testenv.h"
#include "tools/preparer.h"

#include "model/coremodels.h"
#include "model/emailtable.h"
#include "persistence/model.h"
#include "persistence/sqlitedatabase.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class MessagePreparerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(myDir.isValid());
        forget();
        CoreModels::setEmailDatabase(
            OVSQLiteDatabase::open(myDir.filePath(QStringLiteral("Kestrix Email.db"))));
        CoreModels::setupCoreData();
    }
    void TearDown() override { forget(); }
    static void forget() {
        CoreModels::reset();
        DatabaseGlobals::removeAllTables();
        OVModelGlobals::removeAllModels();
    }

    // Every fourth message is missing; the others have their number as subject.
    std::vector<std::string> paths(int count) const {
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i) {
            const QString path = myDir.filePath(QString::number(i) + ".eml");
            if (i % 4 != 3)
                KestrixTest::writeFile(path,
                                       "From: a@example.com\nSubject: " + QByteArray::number(i) +
                                           "\n\nBody " + QByteArray::number(i) + "\n");
            out.push_back(path.toStdString());
        }
        return out;
    }

    QTemporaryDir myDir;
};

TEST_F(MessagePreparerTest, DeliversEveryMessageOnceInInputOrder) {
    const std::vector<MessageInput::MessageRef> refs = MessageInput::list(paths(23));
    ASSERT_EQ(refs.size(), 23U);
    // With no workers the judging thread prepares each message itself.
    const std::pair<std::size_t, std::size_t> setups[] = {{1, 1}, {1, 4}, {3, 1}, {3, 5}, {3, 0}};
    for (const auto& [capacity, workers] : setups) {
        SCOPED_TRACE("capacity " + std::to_string(capacity) + ", workers " +
                     std::to_string(workers));
        MessagePreparer preparer(refs, capacity, workers);
        std::size_t next = 0;
        for (std::vector<PreparedMessage> batch = preparer.nextBatch(); !batch.empty();
             batch = preparer.nextBatch()) {
            EXPECT_LE(batch.size(), capacity);
            for (const PreparedMessage& prepared : batch) {
                ASSERT_LT(next, refs.size());
                EXPECT_EQ(prepared.ref, &refs[next]);
                if (next % 4 == 3) {
                    EXPECT_FALSE(prepared.item);
                    EXPECT_FALSE(prepared.error.empty());
                } else {
                    ASSERT_TRUE(prepared.item);
                    EXPECT_EQ(prepared.item->requireRecord()->Subject(), std::to_string(next));
                }
                ++next;
            }
            preparer.recycle(std::move(batch));
        }
        EXPECT_EQ(next, refs.size());
        EXPECT_TRUE(preparer.nextBatch().empty());
    }
}

// A preparer left before the end stops its workers and frees what they prepared.
TEST_F(MessagePreparerTest, StopsWhenLeftEarly) {
    const std::vector<MessageInput::MessageRef> refs = MessageInput::list(paths(40));
    MessagePreparer preparer(refs, 2, 3);
    EXPECT_FALSE(preparer.nextBatch().empty());
}

} // namespace
