// The classifier against real mail: train on part of the SpamAssassin public corpus and score
// the rest. Skipped when the corpus has not been fetched (bench/corpus/fetch-corpus).
#include "tests/filter/classifierfixture.h"
#include "tests/filter/corpusmessage.h"

#include <filesystem>

using KestrixTest::BayesianTestItem;
using KestrixTest::ClassifierTest;
using KestrixTest::CorpusMessage;

namespace {

constexpr std::size_t kPerClass = 100; // 60 trained, 40 scored
constexpr std::size_t kTrained = 60;

std::vector<std::filesystem::path> sample(const std::filesystem::path& folder) {
    auto files = KestrixCorpus::messageFiles(folder);
    std::vector<std::filesystem::path> picked;
    // Spread over the whole folder rather than its first files.
    const std::size_t step = std::max<std::size_t>(files.size() / kPerClass, 1);
    for (std::size_t i = 0; i < files.size() && picked.size() < kPerClass; i += step)
        picked.push_back(files[i]);
    return picked;
}

} // namespace

TEST_F(ClassifierTest, TrainedOnPartOfARealCorpusItScoresTheRestWellAboveChance) {
    const std::filesystem::path sourceTree = KESTRIX_SOURCE_DIR;
    const auto folder = KestrixCorpus::folder(sourceTree / "bench/data/spamassassin");
    const auto ham = sample(folder / "ham");
    const auto spam = sample(folder / "spam");
    if (ham.size() < kPerClass || spam.size() < kPerClass)
        GTEST_SKIP() << "SpamAssassin corpus not found under " << folder;

    for (std::size_t i = 0; i < kTrained; ++i) {
        for (const bool isSpam : {false, true}) {
            BayesianTestItem item(CorpusMessage::load(isSpam ? spam[i] : ham[i]));
            myModel->learn(item.bayesianState(), isSpam);
        }
    }
    EXPECT_EQ(myModel->nham(), static_cast<std::int64_t>(kTrained));
    EXPECT_EQ(myModel->nspam(), static_cast<std::int64_t>(kTrained));

    std::size_t right = 0;
    std::size_t scored = 0;
    for (std::size_t i = kTrained; i < kPerClass; ++i) {
        for (const bool isSpam : {false, true}) {
            BayesianTestItem item(CorpusMessage::load(isSpam ? spam[i] : ham[i]));
            const int score = myModel->score(item.bayesianState()).score;
            ASSERT_GE(score, 1);
            ASSERT_LE(score, 99);
            right += (score > 50) == isSpam ? 1 : 0;
            ++scored;
        }
    }
    // Chance is one half; a working classifier gets far more than three in four right.
    EXPECT_GE(right * 4, scored * 3) << right << " of " << scored << " right";
}
