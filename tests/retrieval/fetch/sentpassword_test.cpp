// A fetch that logs on with a password given for it (the one an e-mail program sent for an
// account whose password is not stored), against a real Dovecot: it serves that fetch only, is
// never stored, and the log-on is reported only when the server took it.
#include "tests/retrieval/fetch/fetchfixture.h"
#include "tests/support/dovecot.h"

#include <atomic>

namespace {

const QString kAlice = QStringLiteral("alice");

class SentPassword : public KestrixTest::FetchTest {
protected:
    static void SetUpTestSuite() {
        theDovecot = std::make_unique<KestrixTest::TestDovecot>(
            QList<KestrixTest::MailUser>{{kAlice, "alice pw"}});
    }
    static void TearDownTestSuite() { theDovecot.reset(); }
    void SetUp() override {
        ASSERT_TRUE(theDovecot->running()) << theDovecot->report().toStdString();
        ASSERT_TRUE(theDovecot->clear(kAlice));
        FetchTest::SetUp();
    }
    // Starts a fetch with the password and waits for its end; false when none started.
    bool fetchWith(const AccountRecordPtr& account, const std::string& password) {
        if (!account->FetchStartWithPassword(password, [this] { ++myLogOns; }))
            return false;
        return untilSessionsEnd({account});
    }

    static inline std::unique_ptr<KestrixTest::TestDovecot> theDovecot;
    std::atomic<int> myLogOns{0};
};

TEST_F(SentPassword, ServesItsOwnFetchOnlyAndIsNeverStored) {
    const auto alice = addAccount("alice", "", theDovecot->pop3Port(), true);
    ASSERT_TRUE(alice->password().empty());
    ASSERT_TRUE(theDovecot->deliver(kAlice, {KestrixTest::ham("first")}));

    // A wrong password: no log-on, nothing collected.
    ASSERT_TRUE(fetchWith(alice, "alice"));
    EXPECT_EQ(myLogOns, 0);
    EXPECT_TRUE(storedSubjects(alice->accountID()).empty());

    ASSERT_TRUE(fetchWith(alice, "alice pw"));
    EXPECT_EQ(myLogOns, 1);
    EXPECT_EQ(storedSubjects(alice->accountID()), std::vector<std::string>{"first"});
    EXPECT_TRUE(alice->password().empty());

    // The next fetch has no password of its own and the account none stored: refused.
    ASSERT_TRUE(theDovecot->deliver(kAlice, {KestrixTest::ham("second")}));
    alice->FetchStart();
    ASSERT_TRUE(untilSessionsEnd({alice}));
    EXPECT_EQ(storedSubjects(alice->accountID()), std::vector<std::string>{"first"});
    EXPECT_EQ(myLogOns, 1);
}

TEST_F(SentPassword, IsRefusedWhileTheAccountIsFetching) {
    const auto alice = addAccount("alice", "", theDovecot->pop3Port(), true);
    ASSERT_TRUE(alice->FetchStartWithPassword("alice pw", [this] { ++myLogOns; }));
    EXPECT_FALSE(alice->FetchStartWithPassword("other", [this] { ++myLogOns; }));
    ASSERT_TRUE(untilSessionsEnd({alice}));
    EXPECT_EQ(myLogOns, 1);
}

} // namespace
