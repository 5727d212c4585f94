/*
 * Tests the classifier's token store through the ClassifierTest fixture: the check and repair at
 * start-up, record look-up and caching, the corpus counts kept in the settings, pruning by count
 * and age, and preloading. Each test seeds rows with insertToken(token, spam, ham, date) and then
 * restarts the model with startModel or calls the table directly. LogCapture collects the logged
 * lines so their exact wording can be compared. counts(token) gives a (spam, ham) pair.
 */
#include "tests/filter/classifierfixture.h"

#include <algorithm>

using KestrixTest::ClassifierTest;
using KestrixTest::contains;
using KestrixTest::LogCapture;

// A fresh start logs the healthy-database message and leaves no tokens and zero corpus counts. The
// sqlite_master query then checks that both indexes on the classifier table were created.
TEST_F(ClassifierTest, ANewStoreIsEmptyWithIndexesAndLooksFine) {
    LogCapture log;
    startModel();
    EXPECT_TRUE(contains(log.messages(), "Your Bayesian database looks fine to me."));
    EXPECT_EQ(myModel->table()->tokenCount(), 0);
    EXPECT_EQ(myModel->nham(), 0);
    EXPECT_EQ(myModel->nspam(), 0);
    auto indexes = myBayesDb->select(
        {"SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'classifier' "
         "ORDER BY name",
         {}});
    std::vector<std::string> names;
    for (; !indexes.eof(); indexes.moveNext())
        names.push_back(indexes.field("name").toString());
    EXPECT_TRUE(contains(names, "classifier_id_index"));
    EXPECT_TRUE(contains(names, "classifier_token_index"));
}

TEST_F(ClassifierTest, LookUpAnswersCachedStoredOrNewRecordsAndTellsTokensApartByCase) {
    insertToken("Free", 4, 1, daysAgo(0));
    const auto stored = myModel->GetRecordFor("Free");
    EXPECT_TRUE(stored->exists());
    EXPECT_EQ(stored->spamcount(), 4);
    // Comparing pointers shows that the cache returned the same record object, not an equal copy.
    EXPECT_EQ(myModel->GetRecordFor("Free"), stored) << "the second look-up is served by the cache";
    EXPECT_TRUE(myModel->isCachedToken("Free"));

    // "free" differs from the stored "Free" only in case, so it gets a new record that isn't in
    // the table, with both counts at zero; it stays out of the cache until it is saved.
    const auto lower = myModel->GetRecordFor("free");
    EXPECT_FALSE(lower->exists());
    EXPECT_EQ(lower->token(), "free");
    EXPECT_EQ(lower->spamcount(), 0);
    EXPECT_EQ(lower->hamcount(), 0);
    EXPECT_FALSE(myModel->isCachedToken("free")) << "new records are cached once saved";

    // A numeric token is a token, never a record id.
    insertToken("1", 7, 0, daysAgo(0));
    // A string key looks a record up by token, while an int64 key looks it up by record id; id 1
    // answers with "Free", the first row inserted, not with the token "1".
    EXPECT_EQ(myModel->value(std::string("1")).toObject<ClassifierDataRecord>()->spamcount(), 7);
    EXPECT_EQ(myModel->value(std::int64_t{1}).toObject<ClassifierDataRecord>()->token(), "Free");
}

TEST_F(ClassifierTest, CorpusCountsLiveInTheSettings) {
    // The setters write through to the "nham" and "nspam" settings, and the static get_corpus_spam
    // reads the same value. A later direct settings change to 40 shows up only after
    // forgetCorpusCounts drops the model's copy.
    myModel->setNham(12);
    myModel->setNspam(34);
    EXPECT_EQ(settings()->value("nham").toInt64(), 12);
    EXPECT_EQ(settings()->value("nspam").toInt64(), 34);
    EXPECT_EQ(ClassifierDataRecord::get_corpus_spam(), 34);
    settings()->setValue("nham", 40);
    EXPECT_EQ(myModel->nham(), 12) << "the model keeps its copy";
    myModel->forgetCorpusCounts();
    EXPECT_EQ(myModel->nham(), 40);
}

// A negative count marks the table as corrupted. startModel repairs it by setting just that count
// to zero: broken (5, -1) becomes (5, 0), alsobroken (-4, 1) becomes (0, 1), and fine is left
// unchanged.
TEST_F(ClassifierTest, ANegativeCountIsRepairedAtTheNextStart) {
    insertToken("fine", 3, 2, daysAgo(0));
    insertToken("broken", 5, -1, daysAgo(0));
    insertToken("alsobroken", -4, 1, daysAgo(0));
    EXPECT_TRUE(myModel->table()->isCorrupted());
    LogCapture log;
    startModel();
    const auto lines = log.messages();
    EXPECT_TRUE(contains(lines, "Detected corruption in your Bayesian database. I'll try to repair "
                                "it but it may take a little time..."));
    EXPECT_TRUE(contains(lines, "Bayesian database successfully repaired."));
    EXPECT_FALSE(contains(lines, "Your Bayesian database looks fine to me."));
    // Both repair messages must be logged at Status level.
    for (const auto& line : log.lines()) {
        if (line.message.starts_with("Detected") || line.message.starts_with("Bayesian database")) {
            EXPECT_EQ(line.level, OVException::Status);
        }
    }
    EXPECT_EQ(counts("broken"), std::make_pair(std::int64_t{5}, std::int64_t{0}));
    EXPECT_EQ(counts("alsobroken"), std::make_pair(std::int64_t{0}, std::int64_t{1}));
    EXPECT_EQ(counts("fine"), std::make_pair(std::int64_t{3}, std::int64_t{2}));
    EXPECT_FALSE(myModel->table()->isCorrupted());
}

// The cases mark each boundary. Rare spam is under 20 spam and older than three weeks, so 19 at 30
// days goes and 20 stays. Rare good is under 5 ham: 4 goes and 5 stays. Balanced means equal
// counts: 14 days goes and 6 stays. Unseen means older than three months: 100 days goes and 80
// stays. One token falls to each step, so 10 − 4 = 6 remain.
TEST_F(ClassifierTest, PruningRemovesRareBalancedAndStaleTokensByTheirAge) {
    struct Case {
        const char* token;
        int spam, ham, days;
        bool survives;
    };
    const Case cases[] = {
        {"rarespam", 19, 0, 30, false},     // step 2
        {"commonspam", 20, 0, 30, true},    // not rare
        {"oldspam", 20, 0, 100, false},     // step 5
        {"raregood", 0, 4, 30, false},      // step 3
        {"commongood", 0, 5, 30, true},     // not rare
        {"recentrare", 1, 0, 20, true},     // three weeks not yet over
        {"balancedtoday", 3, 3, 0, true},   // balanced but recent
        {"balancedold", 3, 3, 14, false},   // step 4
        {"balancedweek", 3, 3, 6, true},    // not a week yet
        {"mixed", 30, 2, 80, true},         // nothing applies within three months
    };
    for (const auto& c : cases)
        insertToken(c.token, c.spam, c.ham, daysAgo(c.days));
    LogCapture log;
    EXPECT_EQ(myModel->table()->prune(), 4);
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        if (c.survives)
            expected.emplace_back(c.token);
    }
    // The expected list is sorted to match the order in which storedTokens lists the survivors.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(storedTokens(), expected);
    const std::vector<std::string> lines = {
        "Pruning the Bayesian corpus.",
        "Removed 1 low-count spam tokens older than 3 weeks.",
        "Removed 1 low-count good tokens older than 3 weeks.",
        "Removed 1 balanced tokens older than 1 week.",
        "Removed 1 tokens not seen in 3 months.",
        "Pruned 4 tokens. There are now 6 tokens left.",
    };
    EXPECT_EQ(log.messages(), lines);
}

TEST_F(ClassifierTest, PruningReportsAFailureAsMinusOne) {
    // Without the classifier table the pruning queries fail, and prune reports this by returning
    // -1.
    myBayesDb->execute({"DROP TABLE classifier", {}});
    EXPECT_EQ(myModel->table()->prune(), -1);
}

// recentspam (1 day) and recentham (3 days) get cached. recentonce, with one of each count, is
// skipped, and so is oldcommon at 5 days despite its 9/9 counts. Loading also switches the table
// to cache mode 1.
TEST_F(ClassifierTest, PreloadingCachesRecentTokensSeenMoreThanOnce) {
    insertToken("recentspam", 2, 0, daysAgo(1));
    insertToken("recentham", 0, 3, daysAgo(3));
    insertToken("recentonce", 1, 1, daysAgo(0));
    insertToken("oldcommon", 9, 9, daysAgo(5));
    LogCapture log;
    TokenLoaderTask(myModel).processInQueue();
    EXPECT_EQ(myModel->table()->cacheMode(), 1);
    EXPECT_TRUE(myModel->isCachedToken("recentspam"));
    EXPECT_TRUE(myModel->isCachedToken("recentham"));
    EXPECT_FALSE(myModel->isCachedToken("recentonce"));
    EXPECT_FALSE(myModel->isCachedToken("oldcommon"));
    const auto lines = log.messages();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Loading up to 10,000 spam clues from your database. This may take "
                        "several minutes.");
    // The elapsed time varies between runs, so only the count, the start of the time and the
    // closing words are checked.
    EXPECT_TRUE(lines[1].starts_with("Loaded 2 Bayesian tokens in about 0.0")) << lines[1];
    EXPECT_TRUE(lines[1].ends_with(" minutes.")) << lines[1];
}

// With cache mode 1, save() places a new record in the token cache, so the next look-up returns
// the same object. The empty data() shows that nothing went into the id-keyed store.
TEST_F(ClassifierTest, ASavedRecordIsCachedByTokenOnceCachingIsOn) {
    myModel->table()->setCacheMode(1);
    const auto fresh = myModel->GetRecordFor("brandnew");
    fresh->save();
    EXPECT_TRUE(myModel->isCachedToken("brandnew"));
    EXPECT_EQ(myModel->GetRecordFor("brandnew"), fresh);
    EXPECT_TRUE(myModel->data().isEmpty()) << "nothing is cached by id";
}
