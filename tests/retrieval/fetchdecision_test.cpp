// The account's side of the decision on a fetched message and the filing of a fetched message,
// with a session that records what it is asked.
#include "retrieval/accounts.h"
#include "tests/retrieval/fetchfixture.h"
#include "tests/support/logcapture.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace {

class RecordingSession : public ovDecisionSession {
public:
    bool ready = true;
    enum class DeleteOutcome { Queued, NotLoggedIn, Raises } outcome = DeleteOutcome::Queued;
    std::vector<std::string> deleted;
    std::vector<std::string> processed;

    [[nodiscard]] bool Ready() const override { return ready; }
    bool Delete(const std::vector<std::string>& uids) override {
        deleted.insert(deleted.end(), uids.begin(), uids.end());
        if (outcome == DeleteOutcome::Raises)
            throw std::runtime_error("the line broke");
        return outcome == DeleteOutcome::Queued;
    }
    void MessageIsProcessed(const std::string& uid) override { processed.push_back(uid); }
};

// An account whose session is the recording one.
class ScriptedAccount : public AccountRecord {
public:
    using AccountRecord::AccountRecord;
    std::shared_ptr<RecordingSession> session = std::make_shared<RecordingSession>();

protected:
    [[nodiscard]] std::shared_ptr<ovDecisionSession> decisionSession() const override {
        return session;
    }
};

class FetchDecision : public KestrixTest::FetchDataTest {
protected:
    void SetUp() override {
        FetchDataTest::SetUp();
        myAccount = std::make_shared<ScriptedAccount>(AccountModels::accountsTable());
        myAccount->setUsername("alice");
        myAccount->setMailserver("127.0.0.1");
        myAccount->save();
    }

    // A collected message of the account, stored; with its UID row when row is 0 or 1.
    EmailRecordCorePtr storedMessage(const std::string& uid, int row) {
        const EmailRecordCorePtr email = EmailTable::registered()->newCollectedRecord(
            "Subject: " + uid + "\r\n\r\nbody\r\n", uid, 30, 1);
        email->setAccountID(myAccount->accountID());
        if (row >= 0) {
            const OVRecordPtr stored = email->UIDRecord();
            stored->setField(UIDColumns::scheduledForDeletion, row == 1);
            stored->save();
        }
        email->save();
        return email;
    }
    // The row's flag as 0 or 1, or -1 without a row.
    int rowState(const std::string& uid) {
        const auto rows = uidRows(myAccount->accountID());
        const auto found = rows.find(uid);
        return found == rows.end() ? -1 : int(found->second);
    }

    std::shared_ptr<ScriptedAccount> myAccount;
};

TEST_F(FetchDecision, TheRowAndTheServerFollowTheDecision) {
    // row: -1 none, 0 kept, 1 scheduled for deletion; before and after.
    const struct {
        bool ready, deliver, correcting;
        int before, after;
        bool deletes;
    } cases[] = {
        // Logged in: spam is scheduled, then deleted at once.
        {true, false, false, 0, 1, true},
        {true, false, true, 0, 1, true},
        // Good mail keeps its row as it is, and gets one when it has none.
        {true, true, false, 0, 0, false},
        {true, true, false, 1, 1, false},
        {true, true, false, -1, 0, false},
        {true, true, true, 1, 1, false},
        {true, true, true, -1, -1, false},
        // Gone from the server: the next log-on does the work.
        {false, false, false, 0, 1, false},
        {false, false, true, -1, 1, false},
        {false, true, false, 1, 0, false},
        {false, true, false, -1, 0, false},
        {false, true, true, 1, 1, false},
    };
    int number = 0;
    for (const auto& c : cases) {
        const std::string uid = "uid-" + std::to_string(++number);
        SCOPED_TRACE(uid);
        myAccount->session = std::make_shared<RecordingSession>();
        myAccount->session->ready = c.ready;
        const EmailRecordCorePtr email = storedMessage(uid, c.before);
        myAccount->ProcessMessage(*email, c.deliver, c.correcting);
        EXPECT_EQ(rowState(uid), c.after);
        EXPECT_EQ(myAccount->session->deleted,
                  c.deletes ? std::vector<std::string>{uid} : std::vector<std::string>{});
        EXPECT_EQ(myAccount->session->processed,
                  c.ready ? std::vector<std::string>{uid} : std::vector<std::string>{});
    }
}

TEST_F(FetchDecision, ADeletionThatFailsLosesNothingAndRunsAgainTheSameWay) {
    for (const auto outcome :
         {RecordingSession::DeleteOutcome::NotLoggedIn, RecordingSession::DeleteOutcome::Raises}) {
        SCOPED_TRACE(int(outcome));
        const std::string uid = "spam-" + std::to_string(int(outcome));
        myAccount->session = std::make_shared<RecordingSession>();
        myAccount->session->outcome = outcome;
        const EmailRecordCorePtr email = storedMessage(uid, 0);
        email->setStatus(MessageTypes::DefiniteSpam);
        // The filtering queue may run the same item again.
        for (int run = 0; run < 2; ++run) {
            EXPECT_NO_THROW(myAccount->ProcessMessage(*email, false, false));
            // Scheduled in the file before the server was asked: the next log-on deletes it.
            EXPECT_EQ(rowState(uid), 1);
        }
        EXPECT_EQ(myAccount->session->deleted, (std::vector<std::string>{uid, uid}));
        EXPECT_EQ(myAccount->session->processed, (std::vector<std::string>{uid, uid}));
        // The decided message went to the file with its row.
        EXPECT_EQ(EmailTable::registered()->MessageByUID_(uid, myAccount->accountID())->Status(),
                  MessageTypes::DefiniteSpam);
        const auto recorded = uidTable()->UIDsForAccount(myAccount->accountID());
        EXPECT_EQ(std::count(recorded.begin(), recorded.end(), uid), 1);
    }
}

TEST_F(FetchDecision, AMessageThatCannotBeStoredHasNoRowAndIsDoneWith) {
    // The UID table goes away behind the program's back: the message's row cannot be written.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(
                  (myHome.data() + "/Orvale Media/Kestrix 2/Kestrix Email.db").toUtf8().constData(),
                  &raw),
              SQLITE_OK);
    sqlite3_busy_timeout(raw, 10000);
    ASSERT_EQ(sqlite3_exec(raw, "DROP TABLE uids_refactored", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(raw);
    sqlite3_close(raw);
    const KestrixTest::LogCapture log;
    auto message = std::make_shared<OVMailMessage>(1, 40, "lost-1");
    message->setValue(std::string("Subject: lost\r\n\r\nbody\r\n"));
    myAccount->MessageReceived(message);
    // Neither the message nor a row: the next session fetches it again.
    EXPECT_TRUE(storedSubjects(myAccount->accountID()).empty());
    EXPECT_EQ(myAccount->session->processed, std::vector<std::string>{"lost-1"});
    EXPECT_EQ(log.count("AccountRecordFetchable.MessageReceived"), 1);
}

} // namespace
