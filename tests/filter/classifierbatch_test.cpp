// Training in batches: what a batch writes must be exactly what training one message at a
// time writes, whenever and however often it commits, and a failing commit must lose nothing.
#include "filter/tokencache.h"
#include "tests/filter/classifierfixture.h"

#include <algorithm>
#include <map>
#include <tuple>

using KestrixTest::BayesianTestItem;
using KestrixTest::ClassifierTest;
using KestrixTest::contains;
using KestrixTest::LogCapture;

namespace {

// token -> (spamcount, hamcount)
using Rows = std::map<std::string, std::pair<std::int64_t, std::int64_t>>;

// Everything a run is judged by: the stored rows, the corpus counts as the settings hold them, and
// for every fourth message the score with its good and spam clue texts. The defaulted == compares
// member by member, so one differing count or clue text fails the comparison.
struct Outcome {
    Rows rows;
    std::int64_t nham = 0;
    std::int64_t nspam = 0;
    std::vector<std::tuple<int, std::string, std::string>> scores;

    bool operator==(const Outcome&) const = default;
};

// Adds 24 generated messages to the classifier fixture, along with helpers to rebuild the store
// and read back what reached the file.
class ClassifierBatchTest : public ClassifierTest {
protected:
    // Messages drawn from a shared vocabulary, so that they share tokens, with a few words of
    // their own; every third is spam.
    void SetUp() override {
        ClassifierTest::SetUp();
        std::uint32_t seed = 7;
        // The fixed seed gives every run the same words. Each step is a linear congruential
        // update, and the shift keeps only its upper bits.
        const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
        for (int i = 0; i < 24; ++i) {
            std::vector<std::string> words;
            for (int w = 0; w < 30; ++w)
                words.push_back("common" + std::to_string(next() % 60));
            // The one word no other message has, so a test can pick a token that belongs to a
            // single message.
            words.push_back("own" + std::to_string(i));
            // Subjects cycle through five values, so subject tokens are shared as well.
            myTexts.push_back(message(words, "Subject " + std::to_string(i % 5)));
        }
    }
    // Indices 0, 3, …, 21 are spam: 8 of the 24 messages, with 16 good.
    static bool isSpam(std::size_t i) { return i % 3 == 0; }
    // The token of the word that only message i has.
    std::string ownToken(std::size_t i) {
        const std::string own = "own" + std::to_string(i);
        // Checks that the tokenizer keeps the word as a token of its own, since the tests look up
        // its row by that spelling.
        EXPECT_TRUE(contains(tokensOf(myTexts[i]), own));
        return own;
    }

    // A new, empty store and corpus counts of 0, as on a new installation.
    void freshStore(const std::string& file) {
        DatabaseGlobals::removeAllTables();
        myBayesDb = OVSQLiteDatabase::open(myDir.filePath(QString::fromStdString(file)));
        // The corpus counts live in the settings database, not in the new file. Without this, each
        // fresh store would start from the previous run's nham and nspam.
        settings()->setValue("nham", 0);
        settings()->setValue("nspam", 0);
        startModel();
    }
    Rows storedRows() {
        // Keyed by token, so two stores compare equal regardless of row order.
        Rows rows;
        for (auto row =
                 myBayesDb->select({"SELECT token, spamcount, hamcount FROM classifier", {}});
             !row.eof(); row.moveNext())
            rows[row.field("token").toString()] = {row.field("spamcount").toInt64(),
                                                   row.field("hamcount").toInt64()};
        return rows;
    }
    // The file's rows and counts, and the scores of some messages by a new model over it.
    Outcome outcome(bool preload) {
        // A new model on the file, so the outcome shows only what was written and not what the
        // training model still holds in memory.
        startModel();
        // With preload, scoring goes through the cache filled in one pass, and it must agree with
        // the lookups made one token at a time.
        if (preload)
            myModel->preloadAllTokens();
        Outcome out{storedRows(),
                    settings()->value("nham").toInt64(),
                    settings()->value("nspam").toInt64(),
                    {}};
        // Messages 0, 4, 8, 12, 16 and 20, which gives six scores.
        for (std::size_t i = 0; i < myTexts.size(); i += 4) {
            BayesianTestItem item(myTexts[i]);
            BayesianScore score = myModel->score(item.bayesianState());
            out.scores.emplace_back(score.score, score.goodTokens, score.spamTokens);
        }
        return out;
    }
    // Learns every message and corrects the fifth (a good one) to spam.
    void train() {
        for (std::size_t i = 0; i < myTexts.size(); ++i) {
            BayesianTestItem item(myTexts[i]);
            myModel->learn(item.bayesianState(), isSpam(i));
        }
        // Message 4 is good because 4 % 3 != 0; it is passed with record status 4 and unlearnt
        // with true, which corrects it to spam.
        BayesianTestItem corrected(myTexts[4], 4);
        myModel->unlearn(corrected, true);
    }
    // Installs a SQLite trigger named refuse that raises with the given action when that token is
    // inserted. The token goes straight into the SQL text, and only one such trigger can exist
    // until allowTokens drops it. ABORT undoes just the failing statement; ROLLBACK ends the whole
    // transaction.
    void refuseToken(const std::string& token, const char* how) {
        myBayesDb->execute({"CREATE TRIGGER refuse BEFORE INSERT ON classifier WHEN NEW.token = '" +
                                token + "' BEGIN SELECT RAISE(" + how + ", 'refused'); END",
                            {}});
    }
    void allowTokens() { myBayesDb->execute({"DROP TRIGGER refuse", {}}); }

    std::vector<std::shared_ptr<KestrixTest::FakeMessage>> myTexts;
};

} // namespace

TEST_F(ClassifierBatchTest, ABatchWritesWhatTrainingOneByOneWritesHoweverOftenItCommits) {
    freshStore("single.db");
    train();
    const Outcome oneByOne = outcome(false);
    // A correction moves a message between the counts, so the total stays 24.
    ASSERT_EQ(oneByOne.nham + oneByOne.nspam, 24);
    // At most 60 common words and 24 own words, plus subject tokens; more than 50 shows the
    // vocabulary really overlaps.
    ASSERT_GT(oneByOne.rows.size(), 50u);

    // 1 commits after each message. With 5, commits follow messages 4, 9, 14 and 19, so four
    // messages and the correction are left for the destructor. With 1000, nothing commits until
    // the destructor.
    for (const std::size_t every : {std::size_t{1}, std::size_t{5}, std::size_t{1000}}) {
        freshStore("batch" + std::to_string(every) + ".db");
        {
            ClassifierTrainingBatch batch(*myModel);
            // The messages' clues are looked up before any of them is learnt, as a tool that
            // reads ahead does: a new token met by two messages must still be one row.
            std::vector<std::unique_ptr<BayesianTestItem>> items;
            for (const auto& text : myTexts) {
                items.push_back(std::make_unique<BayesianTestItem>(text));
                (void)items.back()->bayesianState().totalClues(false);
            }
            for (std::size_t i = 0; i < items.size(); ++i) {
                myModel->learn(items[i]->bayesianState(), isSpam(i));
                if ((i + 1) % every == 0)
                    batch.commit();
            }
            // The correction comes after the last explicit commit, so only the destructor writes
            // it.
            BayesianTestItem corrected(myTexts[4], 4);
            myModel->unlearn(corrected, true);
        } // the destructor writes the rest
        EXPECT_EQ(outcome(false), oneByOne) << "commit every " << every;
        // The same file, read again by a model that preloads, must give the same outcome.
        EXPECT_EQ(outcome(true), oneByOne) << "commit every " << every << ", preloaded";
    }
}

TEST_F(ClassifierBatchTest, ABatchKeepsChangesInMemoryUntilItCommitsAndNeverCountsTwice) {
    myModel->preloadAllTokens();
    ClassifierTrainingBatch batch(*myModel);
    const std::string own = ownToken(0);
    BayesianTestItem first(myTexts[0]);
    myModel->learn(first.bayesianState(), true);
    // The in-memory counts change at once while the file and settings stay untouched until the
    // commit.
    EXPECT_EQ(myModel->nspam(), 1) << "scoring sees the counts at once";
    EXPECT_EQ(myModel->GetRecordFor(own)->spamcount(), 1);
    EXPECT_TRUE(storedRows().empty());
    EXPECT_EQ(settings()->value("nspam").toInt64(), 0);
    EXPECT_GT(batch.pendingTokens(), 0u);

    batch.commit();
    EXPECT_EQ(batch.pendingTokens(), 0u);
    EXPECT_EQ(counts(own), std::make_pair(std::int64_t{1}, std::int64_t{0}));
    EXPECT_EQ(settings()->value("nspam").toInt64(), 1);
    const Rows afterFirst = storedRows();

    // Committing with nothing pending must not touch any row.
    batch.commit(); // nothing pending: nothing changes
    EXPECT_EQ(storedRows(), afterFirst);

    BayesianTestItem again(myTexts[0]);
    // The same message learnt again as good, without unlearning it first, so its own token ends
    // with one spam and one ham.
    myModel->learn(again.bayesianState(), false);
    EXPECT_EQ(storedRows(), afterFirst);
    batch.commit();
    EXPECT_EQ(counts(own), std::make_pair(std::int64_t{1}, std::int64_t{1}));
    EXPECT_EQ(settings()->value("nham").toInt64(), 1);
    EXPECT_EQ(settings()->value("nspam").toInt64(), 1);

    // Only one batch may be open on a model, and the first is still in scope here.
    EXPECT_THROW(ClassifierTrainingBatch second(*myModel), PreconditionException)
        << "one batch per model";
}

TEST_F(ClassifierBatchTest, ATokenThatCannotBeWrittenStaysPendingWhileTheOthersAreWritten) {
    // Debug mode on, so the failure's log entry is written and can be captured below.
    debugMode();
    const auto tokens = tokensOf(myTexts[1]);
    const std::string own = ownToken(1);
    // ABORT undoes only the refused insert, so the commit goes on and writes the message's other
    // tokens.
    refuseToken(own, "ABORT");
    LogCapture log;
    {
        ClassifierTrainingBatch batch(*myModel);
        BayesianTestItem item(myTexts[1]);
        myModel->learn(item.bayesianState(), false);
        batch.commit();
        // Exactly one token, the refused one, is still pending.
        EXPECT_EQ(batch.pendingTokens(), 1u);
        EXPECT_EQ(counts(tokens[0]), std::make_pair(std::int64_t{0}, std::int64_t{1}));
        EXPECT_EQ(counts(own), std::make_pair(std::int64_t{-1}, std::int64_t{-1}));
        bool logged = false;
        for (const auto& line : log.messages())
            logged = logged || line.starts_with("Trouble updating Bayesian table. ");
        EXPECT_TRUE(logged);

        allowTokens();
        batch.commit();
        EXPECT_EQ(batch.pendingTokens(), 0u);
        EXPECT_EQ(counts(own), std::make_pair(std::int64_t{0}, std::int64_t{1}));
        // The retry writes only what was pending, so tokens[0] is not counted a second time.
        EXPECT_EQ(counts(tokens[0]), std::make_pair(std::int64_t{0}, std::int64_t{1}));

        // Refused to the end: the destructor gives up on it, and memory goes back to what
        // the file holds.
        refuseToken(ownToken(2), "ABORT");
        BayesianTestItem other(myTexts[2]);
        myModel->learn(other.bayesianState(), true);
    }
    EXPECT_EQ(counts("own2"), std::make_pair(std::int64_t{-1}, std::int64_t{-1}));
    EXPECT_FALSE(myModel->isCachedToken("own2"));
    EXPECT_EQ(myModel->GetRecordFor("own2")->spamcount(), 0);
    // Memory and file agree again for tokens the batch did write.
    EXPECT_EQ(counts(tokens[0]).first, myModel->GetRecordFor(tokens[0])->spamcount());
    // The spam count of the abandoned message is taken back out of memory too.
    EXPECT_EQ(myModel->nspam(), settings()->value("nspam").toInt64());
}

TEST_F(ClassifierBatchTest, AFailedCommitLosesNothingAndWritesEverythingOnTheNextTry) {
    freshStore("single.db");
    for (std::size_t i = 0; i < 6; ++i) {
        BayesianTestItem item(myTexts[i]);
        myModel->learn(item.bayesianState(), isSpam(i));
    }
    // The reference: six messages learnt one by one into their own file.
    const Outcome expected = outcome(false);

    freshStore("batch.db");
    {
        // The batch ends before outcome() starts the model anew.
        ClassifierTrainingBatch batch(*myModel);
        for (std::size_t i = 0; i < 3; ++i) {
            BayesianTestItem item(myTexts[i]);
            myModel->learn(item.bayesianState(), isSpam(i));
        }
        batch.commit();
        const Rows committed = storedRows();

        // A new token of the second commit ends the whole transaction midway.
        refuseToken(ownToken(5), "ROLLBACK");
        for (std::size_t i = 3; i < 6; ++i) {
            BayesianTestItem item(myTexts[i]);
            myModel->learn(item.bayesianState(), isSpam(i));
        }
        // Taken before the failing commit, to show that the failure drops nothing from memory.
        const std::size_t pending = batch.pendingTokens();
        EXPECT_THROW(batch.commit(), OVDatabaseException);
        EXPECT_EQ(storedRows(), committed) << "the first commit stays, nothing of the second is in";
        // The first commit wrote three messages; the counts of the failed one were rolled back
        // along with its rows.
        EXPECT_EQ(settings()->value("nham").toInt64() + settings()->value("nspam").toInt64(), 3);
        EXPECT_EQ(batch.pendingTokens(), pending);

        allowTokens();
        batch.commit();
        EXPECT_EQ(batch.pendingTokens(), 0u);
    }
    // After the retry, the file must match training one by one, as if the failure never happened.
    EXPECT_EQ(outcome(false), expected);
}

TEST_F(ClassifierBatchTest, TheTokenCacheFindsEveryTokenAfterRemovalsThatShiftItsSlots) {
    TokenCache cache;
    std::vector<ClassifierDataRecordPtr> records;
    for (int i = 0; i < 500; ++i) {
        // The records are only built for the cache and never stored in the table.
        auto record = std::make_shared<ClassifierDataRecord>(myModel->table());
        record->setToken("token" + std::to_string(i));
        records.push_back(record);
        EXPECT_TRUE(cache.insert(record).second);
    }
    auto twin = std::make_shared<ClassifierDataRecord>(myModel->table());
    twin->setToken("token7");
    // insert returns the entry already held for the token with false, the way standard containers
    // do.
    EXPECT_EQ(*cache.insert(twin).first, records[7]) << "the first record of a token stays";
    // erase matches the record itself, so a different record with the same token removes nothing.
    EXPECT_FALSE(cache.erase(twin));
    for (std::size_t i = 0; i < records.size(); i += 3)
        EXPECT_TRUE(cache.erase(records[i]));
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto* found = cache.find(records[i]->token());
        if (i % 3 == 0)
            EXPECT_EQ(found, nullptr) << i;
        else
            EXPECT_TRUE(found && *found == records[i]) << i;
    }
    // 500 − 167 = 333.
    EXPECT_EQ(cache.size(), 333u);
}
