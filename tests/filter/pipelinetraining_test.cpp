// What the pipeline trains: a correction that fails leaves the classifier and the message as
// they were, and a message that the classifier did not score teaches it nothing.
#include "filter/bayesianhandler.h"
#include "filter/senderhandler.h"
#include "model/coremodels.h"
#include "model/delivery.h"
#include "tests/filter/pipelinefixture.h"

using namespace KestrixTest;

namespace {

// A classifier whose scoring always fails; its training works.
class FailingScorer : public BayesianHandler {
protected:
    // Throws on every call and ignores both arguments, so a message that reaches this handler
    // never gets a Bayesian result.
    void ScoreEvent(FilterableItem& /*item*/, BayesianItem& /*bayesian*/) override {
        throw OVException("scoring failed");
    }
};

class PipelineTrainingTest : public PipelineTest {
protected:
    // Loads the program's own filter list after the fixture has opened fresh databases, so the
    // first test runs the real handlers; the second test replaces that list with its own.
    void SetUp() override {
        PipelineTest::SetUp();
        FilteringObjects::loadFilters();
    }
    // Looked up in the global model registry by its name, so it is the same in-memory classifier
    // the pipeline trains; it is dereferenced without a check, so the model must already be
    // registered.
    [[nodiscard]] static ClassifierModelCore& classifier() {
        return *OVModelGlobals::model<ClassifierModelCore>(ClassifierModelCore::kModelName);
    }
    // Reads the token's counts straight from the Bayesian file, so a test can compare what was
    // saved with the cached record that GetRecordFor returns.
    [[nodiscard]] std::pair<std::int64_t, std::int64_t> storedCounts(const std::string& token) {
        const auto row = myBayesDb->select(
            {"SELECT spamcount, hamcount FROM classifier WHERE token = ?", {token}});
        return {row.field("spamcount").toInt64(), row.field("hamcount").toInt64()};
    }
    // Reads the saved value of a settings key as an integer; the tests use it for the message
    // totals nham and nspam, to compare them with the classifier's in-memory totals.
    [[nodiscard]] std::int64_t storedSetting(const char* key) {
        return mySettingsDb
            ->select({"SELECT SettingValue FROM Settings WHERE SettingKey = ?", {std::string(key)}})
            .field("SettingValue")
            .toInt64();
    }
};

} // namespace

// A sender on the spammer list makes the first pass mark the message definite spam and train its
// token once as spam, (1, 0). Deleting the good-mail delivery record makes the first correction
// fail, and nothing may move. After the defaults are restored, one correction moves the message
// from spam to ham exactly once: the token goes from (1, 0) to (0, 1), nspam from 1 to 0 and nham
// from 0 to 1.
TEST_F(PipelineTrainingTest, AFailedCorrectionChangesNothingAndALaterOneUnlearnsOnce) {
    addSender("seller@spam.example", SenderKind::Spammer);
    const EmailRecordCorePtr stored =
        storedMessage(mailSource("seller@spam.example", "Offer", "cheap zanzibarfoo\r\n"));
    runOnQueue({std::make_shared<FilteringMessage>(stored->id())});
    ASSERT_EQ(reloaded(stored)->Status(), MessageTypes::DefiniteSpam);
    ASSERT_EQ(storedCounts("zanzibarfoo"), std::make_pair(std::int64_t{1}, std::int64_t{0}));

    // Deciding the corrected message fails: good mail has no delivery setting.
    MessageDecider::deliveryRecord(MessageTypes::DefiniteGood)->deleteRecord();
    auto failing = std::make_shared<FilteringMessage>(stored->id());
    failing->setShouldBeSpam(false);
    runOnQueue({failing}); // tried three times

    // Every store is checked: the settings file, the in-memory totals, the token row, the cached
    // token record, and the status both on the queued item and as read again from the file.
    EXPECT_FALSE(failing->corrected());
    EXPECT_EQ(storedSetting("nham"), 0);
    EXPECT_EQ(storedSetting("nspam"), 1);
    EXPECT_EQ(classifier().nham(), 0);
    EXPECT_EQ(classifier().nspam(), 1);
    EXPECT_EQ(storedCounts("zanzibarfoo"), std::make_pair(std::int64_t{1}, std::int64_t{0}));
    // Held across the later correction, so the last two checks show the same cached record being
    // updated in place.
    const auto cached = classifier().GetRecordFor("zanzibarfoo");
    EXPECT_EQ(cached->spamcount(), 1);
    EXPECT_EQ(cached->hamcount(), 0);
    EXPECT_EQ(failing->record()->Status(), MessageTypes::DefiniteSpam);
    EXPECT_EQ(reloaded(stored)->Status(), MessageTypes::DefiniteSpam);

    // Restores the default delivery records so the next correction can be decided.
    CoreModels::deliveryModel()->makeDefaultRecords();
    auto correction = std::make_shared<FilteringMessage>(stored->id());
    correction->setShouldBeSpam(false);
    runOnQueue({correction});
    EXPECT_EQ(reloaded(stored)->Status(), MessageTypes::CorrectedToGood);
    EXPECT_EQ(storedSetting("nham"), 1);
    EXPECT_EQ(storedSetting("nspam"), 0);
    EXPECT_EQ(storedCounts("zanzibarfoo"), std::make_pair(std::int64_t{0}, std::int64_t{1}));
    EXPECT_EQ(cached->spamcount(), 0);
    EXPECT_EQ(cached->hamcount(), 1);
}

// Only a sender handler and the failing scorer run, so no message gets a Bayesian result. An
// unknown sender and a listed spammer are both filtered. Afterwards the totals in memory and in
// the settings file are zero and the classifier table is empty, so neither verdict trained
// anything.
TEST_F(PipelineTrainingTest, AMessageTheClassifierDidNotScoreIsNotLearnt) {
    std::vector<std::unique_ptr<FilterHandler>> handlers;
    handlers.push_back(std::make_unique<SenderHandler>());
    handlers.push_back(std::make_unique<FailingScorer>());
    FilteringObjects::setFilterer(FilterManager::withHandlers(std::move(handlers)));
    struct Case {
        const char* from;
        int type;
    };
    // Without a Bayesian result the score is 0: definite good, unless a sender list decides.
    addSender("seller@spam.example", SenderKind::Spammer);
    for (const Case c : {Case{"who@where.example", MessageTypes::DefiniteGood},
                         Case{"seller@spam.example", MessageTypes::DefiniteSpam}}) {
        const EmailRecordCorePtr stored =
            storedMessage(mailSource(c.from, "Anything", "zanzibarfoo\r\n"));
        runOnQueue({std::make_shared<FilteringMessage>(stored->id())});
        const EmailRecordCorePtr record = reloaded(stored);
        EXPECT_EQ(record->Status(), c.type) << c.from;
        // The score stays 0 even for the listed spammer, so its spam status comes from the sender
        // list and not from the score.
        EXPECT_EQ(record->Score(), 0) << c.from;
    }
    EXPECT_EQ(classifier().nham(), 0);
    EXPECT_EQ(classifier().nspam(), 0);
    EXPECT_EQ(storedSetting("nham"), 0);
    EXPECT_TRUE(myBayesDb->select({"SELECT token FROM classifier", {}}).eof());
}
