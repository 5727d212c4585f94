// Training a token file that another program trains and prunes at the same time: the agent
// keeps its token records cached between messages, so what it writes must add to what the
// other program wrote, never replace it, and a row that the other program removed must not
// take the agent's training with it.
#include "tests/filter/classifierfixture.h"

using KestrixTest::BayesianTestItem;
using KestrixTest::ClassifierTest;

namespace {

using Counts = std::pair<std::int64_t, std::int64_t>; // spamcount, hamcount

class SharedTrainingTest : public ClassifierTest {
protected:
    void SetUp() override {
        ClassifierTest::SetUp();
        myText = message({"alpha", "bravo", "charlie"});
        myTokens = tokensOf(myText, true);
        // Known to the file, and cached here, as a running agent has them.
        for (const auto& token : myTokens)
            insertToken(token, 2, 3, daysAgo(1));
        myModel->setNham(3);
        myModel->setNspam(2);
        for (const auto& token : myTokens)
            (void)myModel->GetRecordFor(token);
        // The other program's own connections to the same files.
        myOtherBayes = OVSQLiteDatabase::open(myDir.filePath("Kestrix Bayesian.db"));
        myOtherSettings = OVSQLiteDatabase::open(myDir.filePath("Kestrix Settings.db"));
    }
    void learn(bool isSpam) {
        BayesianTestItem item(myText);
        myModel->learn(item.bayesianState(), isSpam);
    }
    // What the other program's training does to the file.
    void otherLearns(const std::string& token, std::int64_t spam, std::int64_t ham) {
        myOtherBayes->execute({"UPDATE classifier SET spamcount = spamcount + ?, "
                               "hamcount = hamcount + ? WHERE token = ?",
                               {spam, ham, token}});
    }
    void otherAddsToCorpus(const char* key, std::int64_t messages) {
        myOtherSettings->execute(
            {"UPDATE Settings SET SettingValue = SettingValue + ? WHERE SettingKey = ?",
             {messages, std::string(key)}});
    }
    std::int64_t storedSetting(const char* key) {
        return myOtherSettings
            ->select({"SELECT SettingValue FROM Settings WHERE SettingKey = ?", {std::string(key)}})
            .field("SettingValue")
            .toInt64();
    }
    Counts cached(const std::string& token) {
        const auto record = myModel->GetRecordFor(token);
        return {record->spamcount(), record->hamcount()};
    }

    std::shared_ptr<KestrixTest::FakeMessage> myText;
    std::vector<std::string> myTokens;
    OVDatabasePtr myOtherBayes;
    OVDatabasePtr myOtherSettings;
};

} // namespace

TEST_F(SharedTrainingTest, TrainingAddsToWhatAnotherProgramWroteWhileTheRecordsWereCached) {
    for (const auto& token : myTokens)
        otherLearns(token, 5, 0);
    otherAddsToCorpus("nspam", 5);

    learn(true);
    for (const auto& token : myTokens) {
        EXPECT_EQ(counts(token), Counts(2 + 5 + 1, 3)) << token;
        EXPECT_EQ(cached(token), counts(token)) << "the cache holds what the file holds";
    }
    EXPECT_EQ(storedSetting("nspam"), 2 + 5 + 1);
    EXPECT_EQ(storedSetting("nham"), 3);
    EXPECT_EQ(myModel->nspam(), 2 + 5 + 1);

    // A correction moves the message from spam to good by increments as well.
    otherLearns(myTokens[0], 0, 4);
    otherAddsToCorpus("nham", 4);
    BayesianTestItem corrected(myText, 9);
    myModel->unlearn(corrected, false);
    EXPECT_EQ(counts(myTokens[0]), Counts(2 + 5, 3 + 4 + 1));
    EXPECT_EQ(cached(myTokens[0]), counts(myTokens[0]));
    EXPECT_EQ(storedSetting("nspam"), 2 + 5);
    EXPECT_EQ(storedSetting("nham"), 3 + 4 + 1);
}

TEST_F(SharedTrainingTest, ATokenThatAnotherProgramPrunedWhileCachedIsStoredAgain) {
    struct Case {
        const char* what;
        bool reuseId; // the other program then stores a new token under the pruned row's id
    };
    for (const Case c : {Case{"pruned", false}, Case{"pruned, id given to another token", true}}) {
        SCOPED_TRACE(c.what);
        const std::string& token = myTokens.back();
        const std::int64_t id = myModel->GetRecordFor(token)->id();
        myOtherBayes->execute({"DELETE FROM classifier WHERE token = ?", {token}});
        if (c.reuseId)
            myOtherBayes->execute({"INSERT INTO classifier (id, token, spamcount, hamcount, "
                                   "lastseen) VALUES (?, 'newcomer', 7, 7, ?)",
                                   {id, daysAgo(0)}});

        learn(false);
        EXPECT_EQ(counts(token), Counts(0, 1)) << "the row's earlier counts went with it";
        EXPECT_EQ(cached(token), Counts(0, 1));
        if (c.reuseId) {
            EXPECT_EQ(counts("newcomer"), Counts(7, 7)) << "another token's row is not touched";
        }
        myOtherBayes->execute({"DELETE FROM classifier WHERE token = 'newcomer'", {}});
    }
}

TEST_F(SharedTrainingTest, ATokenThatAnotherProgramInsertedMeanwhileIsAddedTo) {
    BayesianTestItem item(message({"zulu"}));
    (void)item.bayesianState().totalClues(false); // looked up: not in the file yet
    myOtherBayes->execute({"INSERT INTO classifier (token, spamcount, hamcount, lastseen) "
                           "VALUES ('zulu', 4, 0, ?)",
                           {daysAgo(0)}});
    myModel->learn(item.bayesianState(), true);
    EXPECT_EQ(counts("zulu"), Counts(5, 0));
    EXPECT_EQ(cached("zulu"), Counts(5, 0));
}

TEST_F(SharedTrainingTest, APruneInThisProgramDropsTheCachedRecords) {
    myBayesDb->execute({"UPDATE classifier SET lastseen = ?", {daysAgo(120)}});
    ASSERT_TRUE(myModel->isCachedToken(myTokens[0]));
    EXPECT_EQ(myModel->table()->prune(), static_cast<std::int64_t>(myTokens.size()));
    EXPECT_EQ(myModel->cachedTokenCount(), 0u);
    learn(true);
    EXPECT_EQ(counts(myTokens[0]), Counts(1, 0));
    EXPECT_EQ(cached(myTokens[0]), Counts(1, 0));
}
