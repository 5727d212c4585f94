// Before QUIT lets the server delete what was fetched, the stored mail is made durable; when
// that fails, the session ends without QUIT and the deletions stay scheduled.
#include "tests/retrieval/fetch/fetchfixture.h"
#include "tests/retrieval/inprocesspop3.h"
#include "tests/support/debugmode.h"
#include "tests/support/logcapture.h"

#include <sqlite3.h>

using KestrixTest::InProcessPop3;
using KestrixTest::Pop3Step;
using KestrixTest::Stored;

namespace {

const Stored kSpam{1, "spam-1", KestrixTest::spam("cheap pills")};

class StoredMailDurability : public KestrixTest::FetchTest {
protected:
    // A server with one spam message, which the account deletes at once; the reply to QUIT
    // waits for the test.
    static std::vector<Pop3Step> script() {
        return KestrixTest::join(
            {KestrixTest::plainLogIn(),
             KestrixTest::listing({kSpam}),
             {KestrixTest::retr(kSpam), {"DELE 1", "+OK\r\n"}, {"QUIT", "", "+OK bye\r\n"}}});
    }
    AccountRecordPtr annOn(const InProcessPop3& pop) {
        return addAccount("ann", "secret", quint16(pop.port()));
    }
    [[nodiscard]] QString emailFile() const {
        return myHome.data() + QStringLiteral("/Orvale Media/Kestrix 2/Kestrix Email.db");
    }
};

TEST_F(StoredMailDurability, IsOnDiskBeforeTheServerHearsQuit) {
    const KestrixTest::DebugMode traced;
    const KestrixTest::LogCapture log;
    InProcessPop3 pop("+OK ready\r\n", script());
    const auto ann = annOn(pop);
    myWatcher->startFetchingAll(true);
    ASSERT_TRUE(KestrixTest::waitFor([&] { return pop.count("QUIT") == 1; }));
    EXPECT_EQ(log.count("MAIL DB: The stored mail is on disk for good."), 1);
    EXPECT_EQ(storedSubjects(ann->accountID()), std::vector<std::string>{"cheap pills"});
    pop.releaseHeld();
    ASSERT_TRUE(untilSessionsEnd({ann}));
    // The server committed the deletion, so the row went too.
    EXPECT_TRUE(uidRows(ann->accountID()).empty());
}

TEST_F(StoredMailDurability, ThatCannotBeMadeDurableEndsWithoutQuit) {
    // Another connection reads the file from before the fetch and keeps its snapshot: the full
    // checkpoint cannot complete.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(emailFile().toUtf8().constData(), &raw), SQLITE_OK);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> reader(raw, sqlite3_close);
    ASSERT_EQ(sqlite3_exec(raw, "BEGIN; SELECT count(*) FROM email;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    const KestrixTest::LogCapture log;
    InProcessPop3 pop("+OK ready\r\n", script());
    const auto ann = annOn(pop);
    ASSERT_TRUE(fetchAll({ann}));
    EXPECT_EQ(pop.count("DELE 1"), 1);
    EXPECT_EQ(pop.count("QUIT"), 0);
    EXPECT_EQ(log.count("the session ends without QUIT"), 1);
    // Kept, and still to be deleted at the next log-on.
    EXPECT_EQ(storedSubjects(ann->accountID()), std::vector<std::string>{"cheap pills"});
    EXPECT_EQ(uidRows(ann->accountID()), (std::map<std::string, bool>{{"spam-1", true}}));
    sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
}

} // namespace
