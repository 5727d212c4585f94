// The filtering pipeline: handlers in order, decision, training, corrections, sender additions,
// the queue's retries and the start-up queueing, on real database files.
#include "filter/bayesianhandler.h"
#include "filter/senderhandler.h"
#include "tests/filter/pipelinefixture.h"
#include "tests/support/debugmode.h"
#include "tests/support/logcapture.h"

using namespace KestrixTest;

namespace {

// A handler that fails on every message.
class BrokenHandler : public FilterHandler {
public:
    // The name appears in the log key FilterManager.Filter.Broken Handler checked below.
    BrokenHandler() : FilterHandler("Broken Handler") {}

protected:
    void FilterEvent(FilterableItem&) override { throw OVException("the handler broke"); }
};

// A queue item other than a message (such as a UID deletion task) that always fails.
struct FailingTask : QueuableItem {
    // Counts each attempt before throwing, so a test can see how often the queue ran it.
    void processInQueue() override {
        ++runs;
        throw OVException("the task failed");
    }
    std::string itemDescription() const override { return {}; }
    void stop() override {}
    int runs = 0;
};

// Each test starts from PipelineTest's setup with the filters loaded in their default order.
class FilteringTest : public PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        FilteringObjects::loadFilters();
    }
    [[nodiscard]] ClassifierModelCore& classifier() const {
        return *OVModelGlobals::model<ClassifierModelCore>(ClassifierModelCore::kModelName);
    }
    [[nodiscard]] std::int64_t senderCount() const {
        return count(mySettingsDb, "SELECT count(*) AS n FROM senders");
    }
    // Reads one token's spam count straight from the Bayesian database, not through the classifier
    // model.
    [[nodiscard]] std::int64_t spamCountOf(const std::string& token) const {
        return myBayesDb->select({"SELECT spamcount FROM classifier WHERE token = ?", {token}})
            .field("spamcount")
            .toInt64();
    }
    // A message filtered on the queue and read back from the file.
    EmailRecordCorePtr filtered(const std::string& source) {
        // The message is stored first, then a FilteringMessage for its id runs on the queue, and
        // the record is read back so the test sees what was saved.
        const EmailRecordCorePtr record = storedMessage(source);
        runOnQueue({std::make_shared<FilteringMessage>(record->id())});
        return reloaded(record);
    }
    // A correction (or other desktop request) run on the queue.
    EmailRecordCorePtr corrected(const EmailRecordCorePtr& record, bool isSpam,
                                 bool addSender = false, bool spammer = false) {
        // The flags choose what the item does: retrain as spam or good, add the sender, and add it
        // as a spammer rather than a friend.
        auto item = std::make_shared<FilteringMessage>(record->id());
        item->setShouldBeSpam(isSpam);
        item->setNeedToAddSender(addSender);
        item->setAddSpammerNotFriend(spammer);
        runOnQueue({item});
        return reloaded(record);
    }
};

TEST_F(FilteringTest, TheHandlersRunInOrderAndTheRecordIsDecidedAndSaved) {
    addSender("pal@friends.example", SenderKind::Friend);
    const EmailRecordCorePtr record = filtered(mailSource("Pal <pal@friends.example>", "Lunch"));
    EXPECT_EQ(record->Status(), MessageTypes::DefiniteGood);
    EXPECT_EQ(record->folder(), MailFolders::Mailbox);
    EXPECT_TRUE(record->Deliver());
    const std::string violations = record->violations();
    // Each handler writes its name and a tab into the violations text, so the positions show that
    // the sender handler ran before the Bayesian one.
    EXPECT_LT(violations.find("Sender Filters\t"), violations.find("Bayesian Filter\t"));
    EXPECT_EQ(record->Score(), 50); // the classifier knew nothing yet
    // A definite verdict is learnt as good.
    EXPECT_EQ(classifier().nham(), 1);
}

TEST_F(FilteringTest, ASpammersMessageIsLearntAsSpamWhateverTheBayesianScore) {
    addSender("seller@spam.example", SenderKind::Spammer);
    const EmailRecordCorePtr record =
        filtered(mailSource("seller@spam.example", "Quarterly report", "zanzibarfoo meeting\r\n"));
    EXPECT_EQ(record->Status(), MessageTypes::DefiniteSpam);
    // The score stays below 71, yet the message is learnt as spam, so training follows the status
    // rather than the score.
    EXPECT_LT(record->Score(), 71);
    EXPECT_EQ(classifier().nspam(), 1);
    EXPECT_EQ(spamCountOf("zanzibarfoo"), 1);
}

TEST_F(FilteringTest, ABorderlineMessageIsNotLearnt) {
    const EmailRecordCorePtr record = filtered(mailSource("who@where.example", "Anything"));
    EXPECT_EQ(record->Status(), MessageTypes::BorderlineGood);
    EXPECT_EQ(classifier().nham(), 0);
    EXPECT_EQ(classifier().nspam(), 0);
}

TEST_F(FilteringTest, CorrectingDefiniteSpamToSpamAddsTheSpammerAndLeavesTheClassifier) {
    addSender("spam.example", SenderKind::Spammer);
    const EmailRecordCorePtr record =
        filtered(mailSource("Seller <offers@spam.example>", "Offer", "cheap zanzibarfoo\r\n"));
    ASSERT_EQ(record->Status(), MessageTypes::DefiniteSpam);
    ASSERT_EQ(classifier().nspam(), 1);

    // The verdict already was spam, so the classifier counts stay as they were while the From
    // address is added as a spammer.
    const EmailRecordCorePtr spam = corrected(record, true, true, true);
    EXPECT_EQ(spam->Status(), MessageTypes::CorrectedToSpam);
    EXPECT_FALSE(spam->Deliver());
    EXPECT_EQ(classifier().nspam(), 1);
    EXPECT_EQ(classifier().nham(), 0);
    EXPECT_EQ(spamCountOf("zanzibarfoo"), 1);
    const auto ids = SenderTable::shared()->idsMatching(SenderHeader::From, "offers@spam.example");
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(SenderTable::shared()->sender(ids[0])->kind(), SenderKind::Spammer);
    // The domain's spammer entry agrees with the user and stays.
    EXPECT_TRUE(SenderTable::shared()->addressExists("spam.example"));
}

TEST_F(FilteringTest, CorrectingToGoodRemovesTheMatchingSpammerAndKeepsFriends) {
    addSender("seller@spam.example", SenderKind::Spammer);
    addSender("boss@work.example", SenderKind::Friend);
    const EmailRecordCorePtr record =
        filtered(mailSource("seller@spam.example", "Invoice", "see zanzibarfoo\r\n",
                            "Reply-To: boss@work.example\r\n"));
    ASSERT_EQ(record->Status(), MessageTypes::DefiniteSpam);
    ASSERT_EQ(classifier().nspam(), 1);

    // With no sender flag, the correction still removes the spammer entry that matched From, but
    // not the friend named in Reply-To.
    const EmailRecordCorePtr good = corrected(record, false);
    EXPECT_EQ(good->Status(), MessageTypes::CorrectedToGood);
    EXPECT_TRUE(good->Deliver());
    EXPECT_FALSE(SenderTable::shared()->addressExists("seller@spam.example"));
    EXPECT_TRUE(SenderTable::shared()->addressExists("boss@work.example"));
    // The classifier moved the message from spam to good.
    EXPECT_EQ(classifier().nspam(), 0);
    EXPECT_EQ(classifier().nham(), 1);
    EXPECT_EQ(spamCountOf("zanzibarfoo"), 0);
}

TEST_F(FilteringTest, CorrectingABorderlineMessageTrainsItOnce) {
    const EmailRecordCorePtr record = filtered(mailSource("who@where.example", "Hello"));
    ASSERT_EQ(record->Status(), MessageTypes::BorderlineGood);
    // A borderline verdict was never learnt, so the correction adds one good count and takes
    // nothing away.
    corrected(record, false);
    EXPECT_EQ(classifier().nham(), 1);
    EXPECT_EQ(classifier().nspam(), 0);
}

TEST_F(FilteringTest, AFailingHandlerIsLoggedByNameAndTheOthersStillRun) {
    // The broken handler sits between the two real ones, so the later handler shows whether the
    // run went on after the failure.
    std::vector<std::unique_ptr<FilterHandler>> handlers;
    handlers.push_back(std::make_unique<SenderHandler>());
    handlers.push_back(std::make_unique<BrokenHandler>());
    handlers.push_back(std::make_unique<BayesianHandler>());
    FilteringObjects::setFilterer(FilterManager::withHandlers(std::move(handlers)));
    const LogCapture log;
    const EmailRecordCorePtr record = filtered(mailSource("who@where.example", "Hi"));
    EXPECT_EQ(log.count("FilterManager.Filter.Broken Handler"), 1);
    EXPECT_NE(record->violations().find("Bayesian Filter"), std::string::npos);
    EXPECT_EQ(record->Status(), MessageTypes::BorderlineGood);
    // A handler's failure does not fail the queue item, so nothing is re-added.
    EXPECT_EQ(log.count("Re-adding"), 0);
}

TEST_F(FilteringTest, AFailedDecisionIsCommittedAndRetriedWithOnlyTheSave) {
    // With no delivery record for BorderlineGood, the decision step fails after the handlers have
    // scored the message, so the item fails once.
    MessageDecider::deliveryRecord(MessageTypes::BorderlineGood)->deleteRecord();
    const DebugMode debug;
    const LogCapture log;
    const EmailRecordCorePtr stored = storedMessage(mailSource("who@where.example", "Report"));
    auto item = std::make_shared<FilteringMessage>(stored->id());
    // The retry finds filtering done and only saves: the Filter error is logged once, and the item
    // is re-added once.
    runOnQueue({item});

    EXPECT_EQ(log.count("Re-adding 'Report' to the filter queue."), 1);
    EXPECT_EQ(log.count("FilteringMessage.OnProcessInQueue.Filter"), 1);
    EXPECT_TRUE(item->filtered());
    EXPECT_TRUE(item->saved());
    // Saved with what the decision had set before it failed.
    const EmailRecordCorePtr record = reloaded(stored);
    EXPECT_EQ(record->Score(), 50);
    EXPECT_NE(record->violations().find("Bayesian Filter"), std::string::npos);
    EXPECT_EQ(record->Status(), MessageTypes::WaitingToBeFiltered);
    // The transaction was committed: the Bayesian file takes another writer at once.
    OVDatabasePtr other = OVSQLiteDatabase::open(file("Kestrix Bayesian.db"));
    EXPECT_NO_THROW(other->execute({"CREATE TABLE probe(x)", {}}));
}

TEST_F(FilteringTest, ADuplicateSenderFailsTheAdditionAndTheRetryOnlySaves) {
    addSender("pal@friends.example", SenderKind::Friend);
    const DebugMode debug;
    const LogCapture log;
    const EmailRecordCorePtr stored = storedMessage(mailSource("pal@friends.example", "Again"));
    auto item = std::make_shared<FilteringMessage>(stored->id());
    // The sender is already a friend, so adding it again fails; the retry only saves, leaving one
    // sender row and the corrected status.
    item->setShouldBeSpam(false);
    item->setNeedToAddSender(true);
    runOnQueue({item});

    EXPECT_EQ(log.count("FilteringMessage.OnProcessInQueue.AddSender"), 1);
    EXPECT_EQ(log.count("Re-adding 'Again' to the filter queue."), 1);
    EXPECT_EQ(senderCount(), 1);
    EXPECT_EQ(reloaded(stored)->Status(), MessageTypes::CorrectedToGood);
}

TEST_F(FilteringTest, AnyItemOfTheQueueIsAttemptedAtMostThreeTimes) {
    const DebugMode debug;
    const LogCapture log;
    auto task = std::make_shared<FailingTask>();
    // A message whose row is gone is neither filtered nor saved.
    auto gone = std::make_shared<FilteringMessage>(std::int64_t{424242});
    // Three attempts per item mean two re-adds each, and the four log lines with an empty
    // description show that both items went through that.
    runOnQueue({task, gone});
    EXPECT_EQ(task->runs, 3);
    EXPECT_EQ(log.count("Re-adding '' to the filter queue."), 4);
    EXPECT_FALSE(gone->saved());
}

TEST_F(FilteringTest, MessagesThatCannotBeReadAreStillDecidedAndStored) {
    const std::string head("\x01\xff\xfe junk without headers \0\0\x80", 32);
    const std::string body = "=?bad?Q?=ZZ?= --boundary-without-end";
    // Headers and body are joined by the blank line between them; neither part parses, yet the
    // message still gets a verdict.
    const EmailRecordCorePtr record = filtered(head + "\r\n\r\n" + body);
    EXPECT_NE(record->Status(), MessageTypes::WaitingToBeFiltered);
    // Stored byte for byte as it came.
    EXPECT_EQ(record->Headers(), head);
    EXPECT_EQ(record->Body(), body);
}

TEST_F(FilteringTest, WaitingMessagesAreQueuedAtStart) {
    const EmailRecordCorePtr first = storedMessage(mailSource("a@one.example", "One"));
    const EmailRecordCorePtr second = storedMessage(mailSource("b@two.example", "Two"));
    // Queues every message still waiting to be filtered; the queue is then given up to 30 seconds
    // to finish.
    FilteringObjects::FilterWaitingMessages();
    ASSERT_TRUE(FilteringObjects::queue().wait(std::chrono::seconds(30)));
    EXPECT_EQ(reloaded(first)->Status(), MessageTypes::BorderlineGood);
    EXPECT_EQ(reloaded(second)->Status(), MessageTypes::BorderlineGood);
    EXPECT_TRUE(EmailTable::registered()->idsOfMessagesToBeFiltered().empty());
}

TEST_F(FilteringTest, TheManagerFindsHandlersByNameIgnoringCase) {
    FilterManager& manager = FilteringObjects::filterer();
    // Positions follow the loaded order, sender, rule, Bayesian, and names match in any case.
    EXPECT_EQ(manager.filterPosition("sender filters"), 0);
    EXPECT_EQ(manager.filterPosition("RULE FILTERS"), 1);
    EXPECT_EQ(manager.filterPosition(BayesianHandler::kName), 2);
    EXPECT_FALSE(manager.FilterExists("OS X Address Book")); // no address book here
    // Removing a handler by name leaves the other two, and a lookup of the removed name gives
    // null.
    manager.RemoveFilter("Rule Filters");
    EXPECT_EQ(manager.handler("rule filters"), nullptr);
    EXPECT_EQ(manager.count(), 2u);
}

} // namespace
