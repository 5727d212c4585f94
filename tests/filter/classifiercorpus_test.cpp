// The classifier against real mail: train on part of the SpamAssassin public corpus and score
// the rest. Skipped when the corpus has not been fetched (bench/corpus/fetch-corpus).
#include "tests/filter/classifierfixture.h"
#include "tests/filter/corpusmessage.h"

#include <filesystem>
#include <optional>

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

struct Sample {
    std::vector<std::filesystem::path> ham;
    std::vector<std::filesystem::path> spam;
};

// The corpus sample with its first kTrained messages of each class trained; none when the
// corpus has not been fetched.
std::optional<Sample> trainedSample(ClassifierModel& model) {
    const std::filesystem::path sourceTree = KESTRIX_SOURCE_DIR;
    const auto folder = KestrixCorpus::folder(sourceTree / "bench/data/spamassassin");
    Sample picked{sample(folder / "ham"), sample(folder / "spam")};
    if (picked.ham.size() < kPerClass || picked.spam.size() < kPerClass)
        return std::nullopt;
    for (std::size_t i = 0; i < kTrained; ++i) {
        for (const bool isSpam : {false, true}) {
            BayesianTestItem item(CorpusMessage::load(isSpam ? picked.spam[i] : picked.ham[i]));
            model.learn(item.bayesianState(), isSpam);
        }
    }
    return picked;
}

constexpr const char* kNoCorpus = "SpamAssassin corpus not found (bench/corpus/fetch-corpus)";

} // namespace

TEST_F(ClassifierTest, TrainedOnPartOfARealCorpusItScoresTheRestWellAboveChance) {
    const std::optional<Sample> trained = trainedSample(*myModel);
    if (!trained)
        GTEST_SKIP() << kNoCorpus;
    const auto& [ham, spam] = *trained;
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

// The scores of the corpus sample as the classifier gave them before the choice of clues became
// a setting: 40 good messages, then 40 spam, trained on 60 of each.
TEST_F(ClassifierTest, WithoutTheSettingTheCorpusScoresStayAsTheyWere) {
    const std::vector<int> before = {
        25, 1,  47, 68, 48, 50, 49, 40, 48, 51, 50, 50, 49, 74, 1,  29, 21, 1,  25, 1,
        31, 1,  42, 47, 16, 1,  48, 3,  1,  1,  1,  15, 1,  1,  47, 23, 77, 77, 95, 99,
        74, 95, 91, 99, 99, 99, 70, 91, 98, 70, 69, 83, 99, 99, 99, 88, 97, 99, 73, 99,
        85, 69, 99, 99, 54, 99, 99, 98, 68, 67, 67, 83, 88, 99, 83, 99, 99, 92, 99, 91};
    const std::optional<Sample> trained = trainedSample(*myModel);
    if (!trained)
        GTEST_SKIP() << kNoCorpus;
    const auto& [ham, spam] = *trained;
    for (const char* setting : {"absent", "0"}) {
        if (std::string_view(setting) == "0")
            settings()->setValue(SettingsKeys::BayesianAllClues, 0);
        std::vector<int> scores;
        std::vector<std::pair<double, int>> ranked;
        for (const auto* files : {&ham, &spam}) {
            for (std::size_t i = kTrained; i < kPerClass; ++i) {
                BayesianTestItem item(CorpusMessage::load((*files)[i]));
                myModel->chi2_spamprob(item, item);
                ASSERT_EQ(item.results.size(), 1u);
                scores.push_back(item.results[0].score());
                const std::optional<double> probability = item.bayesianState().probability();
                ASSERT_TRUE(probability.has_value());
                ranked.emplace_back(*probability, scores.back());
            }
        }
        std::string listed;
        for (const int score : scores)
            listed += std::to_string(score) + ", ";
        EXPECT_EQ(scores, before) << "setting " << setting << ": " << listed;
        // The unrounded probability ranks the messages as the score does, and finer.
        std::sort(ranked.begin(), ranked.end());
        for (std::size_t i = 1; i < ranked.size(); ++i)
            EXPECT_LE(ranked[i - 1].second, ranked[i].second) << ranked[i].first;
    }
}
