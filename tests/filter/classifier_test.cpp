/*
 * Drives the classifier model and its handler through the ClassifierTest fixture, which stores
 * token counts with insertToken, sets the corpus totals with setNham and setNspam, and builds
 * items from message() whose bayesianState() is what score, learn and chi2_spamprob read. Each
 * test sets the corpus totals and inserts its tokens before it builds an item, because an item's
 * clues are looked up when it is built or scored. Settings such as BayesianAllClues are changed
 * between items and take effect for the next item scored. The handler tests add its preloading
 * thread, whose cache must end up matching the stored counts.
 */
#include "filter/bayesianhandler.h"
#include "filter/chi2.h"
#include "tests/filter/classifierfixture.h"

#include <algorithm>
#include <cmath>

using KestrixTest::BayesianTestItem;
using KestrixTest::ClassifierTest;
using KestrixTest::contains;
using KestrixTest::LogCapture;

namespace {

// Counts the lines of a newline-joined clue list: empty gives 0, and "a 90\nb 80" gives 2, so a
// trailing newline would count one line too many.
std::size_t lineCount(const std::string& text) {
    return text.empty() ? 0 : std::count(text.begin(), text.end(), '\n') + 1;
}

} // namespace

// Each case also checks that distance is the probability's gap from one half. Worked example: spam
// 5, ham 5 of nspam 10, nham 100 gives spam ratio 0.5 and ham ratio 0.05, so p = (0.225 + 10 ·
// 0.5/0.55) / 10.45; a corpus total of zero counts as 1.
TEST_F(ClassifierTest, TokenProbabilityIsSmoothedTowardsOneHalf) {
    struct Case {
        std::int64_t spam, ham, nham, nspam;
        double expected;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0.5},
        {1, 0, 0, 0, (0.225 + 1) / 1.45},
        {0, 1, 0, 0, 0.225 / 1.45},
        {2, 2, 4, 4, 0.5},
        {10, 0, 100, 10, (0.225 + 10) / 10.45},
        {5, 5, 100, 10, (0.225 + 10 * (0.5 / 0.55)) / 10.45},
    };
    for (const auto& c : cases) {
        // A fresh record from the table, not a stored token: only assignCounts gives it counts.
        const auto record =
            std::dynamic_pointer_cast<ClassifierDataRecord>(myModel->table()->getNewRecord());
        record->assignCounts(c.spam, c.ham);
        EXPECT_NEAR(record->probability(c.nham, c.nspam), c.expected, 1e-12)
            << c.spam << "/" << c.ham << " of " << c.nspam << "/" << c.nham;
        EXPECT_NEAR(record->distance(c.nham, c.nspam), std::abs(c.expected - 0.5), 1e-12);
    }
}

// Here the token's spamcount of 3 is above nspam 2. The look-up raises nspam to 3 and saves it,
// but the probability asked for with (7, 2) still uses the old totals: spam ratio 3/2 and ham
// ratio 1/7, so p = (0.225 + 4 · 1.5/(1.5 + 1/7)) / 4.45.
TEST_F(ClassifierTest, ATokenSeenMoreOftenThanTrainedRaisesTheCountsButScoresWithTheOldOnes) {
    debugMode();
    myModel->setNham(7);
    myModel->setNspam(2);
    insertToken("overcounted", 3, 1, daysAgo(0));
    // Captured only from here on, so the repair message logged by the look-up below is what is
    // checked.
    LogCapture log;
    const auto record = myModel->GetRecordFor("overcounted");
    EXPECT_NEAR(record->probability(7, 2), (0.225 + 4 * ((3.0 / 2) / (3.0 / 2 + 1.0 / 7))) / 4.45,
                1e-12);
    EXPECT_TRUE(contains(log.messages(), "Repairing ham and spam counts."));
    EXPECT_EQ(myModel->nspam(), 3);
    EXPECT_EQ(settings()->value("nspam").toInt64(), 3);
    EXPECT_EQ(myModel->nham(), 7) << "a count is raised, never lowered";

    // With the empty corpus counts of the edge case: nspam 2 against a spamcount of 3.
    const auto alone =
        std::dynamic_pointer_cast<ClassifierDataRecord>(myModel->table()->getNewRecord());
    // With nham 0 the ham ratio is 0 and the spam ratio is 3/2, so the share s/r is 1 and p =
    // (0.225 + 3) / 3.45.
    alone->assignCounts(3, 0);
    EXPECT_NEAR(alone->probability(0, 2), (0.225 + 3) / 3.45, 1e-12);
}

TEST_F(ClassifierTest, Chi2AndTheDecimalDecomposition) {
    // The tail in its Poisson form: x2 2 gives m 1 and terms i = 0..1, e^-1 (1 + 1); x2 10 with 4
    // degrees gives m 5 and e^-5 (1 + 5 + 12.5).
    EXPECT_DOUBLE_EQ(Chi2::chi2Q(0, 2), 1.0);
    EXPECT_NEAR(Chi2::chi2Q(2, 2), 2 * std::exp(-1.0), 1e-15);
    EXPECT_NEAR(Chi2::chi2Q(10, 4), std::exp(-5.0) * (1 + 5 + 12.5), 1e-15);
    struct Case {
        double x, mantissa;
        int exponent;
    };
    const Case cases[] = {
        {3.5e-51, 3.5, -51}, {1e-60, 1, -60}, {9.99e-51, 9.99, -51}, {0, 0, 0}, {250, 2.5, 2}};
    for (const auto& c : cases) {
        double mantissa = 0;
        int exponent = 0;
        // Splits into a base-ten mantissa in [1, 10) and exponent: 250 gives 2.5 and 2, 3.5e-51
        // gives 3.5 and -51; zero gives 0 and 0.
        ClassifierModel::frexp(c.x, mantissa, exponent);
        EXPECT_NEAR(mantissa, c.mantissa, 1e-12) << c.x;
        EXPECT_EQ(exponent, c.exponent) << c.x;
    }
}

TEST_F(ClassifierTest, AMessageWithoutEvidenceScoresFiftyWithEmptyLists) {
    // Unseen tokens only: every clue is exactly one half and listed nowhere.
    BayesianTestItem unseen(message({"never", "seen"}));
    // Every clue is exactly one half, so no token is strong enough to be listed on either side and
    // the result is a plain 50 with no filter name or id.
    myModel->chi2_spamprob(unseen, unseen);
    ASSERT_EQ(unseen.results.size(), 1u);
    const FilterResult& result = unseen.results[0];
    EXPECT_EQ(result.handlerName(), "Bayesian Filter");
    EXPECT_EQ(result.filterName(), "");
    EXPECT_EQ(result.filterID(), -1);
    EXPECT_EQ(result.score(), 50);
    EXPECT_EQ(result.description(), "Spam Score: 50");
    EXPECT_EQ(unseen.goodTokens, "");
    EXPECT_EQ(unseen.spamTokens, "");

    // No clues at all: every look-up fails, so every token is left out.
    myBayesDb->execute({"DROP TABLE classifier", {}});
    BayesianTestItem unreadable(message({"never", "seen"}));
    EXPECT_EQ(unreadable.totalClues(true), -1);
    const BayesianScore none = myModel->score(unreadable.bayesianState());
    EXPECT_EQ(none.cluesUsed, 0);
    EXPECT_EQ(none.score, 50);
}

// Two hundred tokens of 1000 to 0 push the probability to the edge, and the score is clamped into
// 1..99.
TEST_F(ClassifierTest, ScoresStayWithinOneToNinetyNineAtTheExtremes) {
    myModel->setNham(1000);
    myModel->setNspam(1000);
    const auto spammy = message(numberedWords("spamword", 200));
    const auto hammy = message(numberedWords("hamword", 200));
    for (const auto& token : tokensOf(spammy))
        insertToken(token, 1000, 0, daysAgo(0));
    for (const auto& token : tokensOf(hammy))
        insertToken(token, 0, 1000, daysAgo(0));
    BayesianTestItem spam(spammy);
    BayesianTestItem ham(hammy);
    EXPECT_EQ(myModel->score(spam.bayesianState()).score, 99);
    EXPECT_EQ(myModel->score(ham.bayesianState()).score, 1);
}

TEST_F(ClassifierTest, TheHundredAndFiftyStrongestCluesAreUsedAndThirtyOneListed) {
    myModel->setNham(100);
    myModel->setNspam(100);
    const auto strongWords = numberedWords("strong", 150);
    const auto strongTokens = tokensOf(message(strongWords));
    ASSERT_EQ(strongTokens.size(), 150u);
    // Alternating spam and good evidence of falling strength, so that the result is not extreme.
    for (std::size_t i = 0; i < strongTokens.size(); ++i) {
        // Strength falls by one every two tokens: indices 0 and 1 get 100, 148 and 149 get 26.
        // Even indices are good (spam 1, ham strength) and odd ones spam.
        const int strength = 100 - static_cast<int>(i / 2);
        insertToken(strongTokens[i], i % 2 ? strength : 1, i % 2 ? 1 : strength, daysAgo(0));
    }
    auto words = strongWords;
    const auto weakWords = numberedWords("weak", 50);
    words.insert(words.end(), weakWords.begin(), weakWords.end());
    // Counts of 3 to 2 stay near one half, so every weak clue is farther down the strength order
    // than all 150 strong ones and none of them is combined.
    for (const auto& token : tokensOf(message(weakWords)))
        insertToken(token, 3, 2, daysAgo(0)); // close to one half

    BayesianTestItem all(message(words));
    BayesianTestItem strongOnly(message(strongWords));
    EXPECT_EQ(all.totalClues(true), 200) << "200 words and the empty subject's token";
    const BayesianScore full = myModel->score(all.bayesianState());
    const BayesianScore reference = myModel->score(strongOnly.bayesianState());
    EXPECT_EQ(full.cluesUsed, 150);
    // Scoring all 201 tokens must match scoring the strong ones alone, since only the 150
    // strongest are combined.
    EXPECT_EQ(full.score, reference.score);
    // Across both lists, 31 clues are listed at most.
    EXPECT_EQ(lineCount(full.goodTokens) + lineCount(full.spamTokens), 31u);
    EXPECT_EQ(full.goodTokens.find("weak"), std::string::npos);
    EXPECT_EQ(full.spamTokens.find("weak"), std::string::npos);
    // The strongest clue of each side heads its list, with its probability in per cent.
    EXPECT_EQ(full.spamTokens.substr(0, full.spamTokens.find('\n')),
              strongTokens[1] + " " +
                  std::to_string(std::llround(
                      myModel->GetRecordFor(strongTokens[1])->probability(100, 100) * 100)));
    // Index 0 is the strongest good clue and index 1 the strongest spam clue, so each heads its
    // list.
    EXPECT_TRUE(full.goodTokens.starts_with(strongTokens[0] + " "));
}

TEST_F(ClassifierTest, TheAllCluesSettingChangesOnlyHowManyCluesAreCombined) {
    myModel->setNham(100);
    myModel->setNspam(100);
    // 100 good clues, 100 weaker spam clues and 40 tokens never trained: by default the good
    // ones and the 50 first of the spam ones decide.
    const auto goodWords = numberedWords("good", 100);
    const auto weakWords = numberedWords("weak", 100);
    const auto newWords = numberedWords("new", 40);
    // With totals of 100 each, 4 spam against 8 ham gives p = (0.225 + 12 · 0.04/0.12) / 12.45 ≈
    // 0.339, while 6 against 4 gives (0.225 + 6) / 10.45 ≈ 0.596: the good clues are stronger, so
    // 100 good and 50 spam fill the 150.
    for (const auto& token : tokensOf(message(goodWords)))
        insertToken(token, 4, 8, daysAgo(0));
    for (const auto& token : tokensOf(message(weakWords)))
        insertToken(token, 6, 4, daysAgo(0));
    auto words = goodWords;
    words.insert(words.end(), weakWords.begin(), weakWords.end());
    words.insert(words.end(), newWords.begin(), newWords.end());

    const struct {
        const char* setting; // null: absent
        int cluesUsed;
    } cases[] = {
        {nullptr, 150},
        {"0", 150},
        {"3", 150}, // not a known value: the default
        {"1", 241}, // 240 words and the empty subject's token
    };
    // The first case's verdict; the later cases are compared with it.
    std::optional<BayesianScore> reference;
    for (const auto& c : cases) {
        if (c.setting)
            settings()->setValue(SettingsKeys::BayesianAllClues, std::string(c.setting));
        BayesianTestItem item(message(words));
        myModel->chi2_spamprob(item, item);
        const BayesianScore verdict = myModel->score(item.bayesianState());
        const char* name = c.setting ? c.setting : "absent";
        EXPECT_EQ(verdict.cluesUsed, c.cluesUsed) << name;
        ASSERT_EQ(item.results.size(), 1u) << name;
        EXPECT_EQ(item.results[0].score(), verdict.score) << name;
        // The score is the rounded probability in per cent, clamped into 1..99.
        EXPECT_EQ(verdict.score,
                  std::clamp<long long>(std::llround(verdict.probability * 100), 1, 99))
            << name;
        if (!reference) {
            reference = verdict;
            continue;
        }
        // The listed clues are the strongest 31 either way; what is stored stays the same.
        EXPECT_EQ(item.goodTokens, reference->goodTokens) << name;
        EXPECT_EQ(item.spamTokens, reference->spamTokens) << name;
        EXPECT_EQ(lineCount(item.goodTokens), 31u) << name;
        // An unknown value such as "3" behaves like the default, so its probability must match
        // exactly; only "1" combines all 241 clues.
        if (c.cluesUsed == 150)
            EXPECT_EQ(verdict.probability, reference->probability) << name;
        else
            EXPECT_GT(verdict.probability, reference->probability)
                << "the other spam clues and the neutral ones temper the good verdict";
    }
}

// At 2 the setting also smooths every probability more strongly and leaves the layout counts
// out; what is listed and the score's range stay as they are.
TEST_F(ClassifierTest, TheSmoothedSettingLeavesTheLayoutCountsOutAndSmoothsMore) {
    myModel->setNham(100);
    myModel->setNspam(100);
    auto text = message({"meeting", "budget", "winner"});
    text->urls = {"http://promo.example/offer"};
    insertToken("meeting", 0, 40, daysAgo(0));
    insertToken("budget", 0, 2, daysAgo(0));
    insertToken("winner", 4, 0, daysAgo(0));
    insertToken("url count: 1", 60, 0, daysAgo(0));
    // Per cent for a smoothing strength s, a count n and a ratio share p: (s/2 + n·p)/(s + n). For
    // example, 0.45, 60, 1 gives 60.225/60.45 ≈ 99.6, which becomes "100", and 3, 4, 1 gives 5.5/7
    // ≈ 78.6, which becomes "79".
    const auto percent = [](double strength, double count, double p) {
        return std::to_string(std::llround(100 * (strength / 2 + count * p) / (strength + count)));
    };
    const struct {
        const char* setting; // null: absent
        int cluesUsed;
        std::string spamTokens;
        std::string goodTokens;
    } cases[] = {
        {nullptr, 8, "url count: 1 " + percent(0.45, 60, 1) + "\nwinner " + percent(0.45, 4, 1),
         "meeting " + percent(0.45, 40, 0) + "\nbudget " + percent(0.45, 2, 0)},
        {"1", 8, "url count: 1 " + percent(0.45, 60, 1) + "\nwinner " + percent(0.45, 4, 1),
         "meeting " + percent(0.45, 40, 0) + "\nbudget " + percent(0.45, 2, 0)},
        {"2", 7, "winner " + percent(3, 4, 1),
         "meeting " + percent(3, 40, 0) + "\nbudget " + percent(3, 2, 0)},
    };
    for (const auto& c : cases) {
        if (c.setting)
            settings()->setValue(SettingsKeys::BayesianAllClues, std::string(c.setting));
        const char* name = c.setting ? c.setting : "absent";
        BayesianTestItem item(text);
        const BayesianScore verdict = myModel->score(item.bayesianState());
        // The item holds the same 8 clues under each setting; at "2" the URL-count clue is left
        // out of the combination and the list, so 7 are used.
        EXPECT_EQ(item.bayesianState().clues().size(), 8u) << name;
        EXPECT_EQ(verdict.cluesUsed, c.cluesUsed) << name;
        EXPECT_EQ(verdict.spamTokens, c.spamTokens) << name;
        EXPECT_EQ(verdict.goodTokens, c.goodTokens) << name;
        EXPECT_EQ(verdict.score,
                  std::clamp<long long>(std::llround(verdict.probability * 100), 1, 99))
            << name;
    }
}

TEST_F(ClassifierTest, ALargeMessageIsCutOffBeforeTheCutoffToken) {
    debugMode();
    // The cutoff of 10 stops the read before the tenth token, so the clues are the distinct tokens
    // among the first nine.
    settings()->setValue(SettingsKeys::LargeMessageCutoff, 10);
    const auto big = message(numberedWords("tok", 50), "Big one");
    const auto tokens = tokensOf(big, true);
    ASSERT_GE(tokens.size(), 50u);
    LogCapture log;
    BayesianTestItem item(big);
    std::vector<std::string> clueTokens;
    for (const auto& clue : item.bayesianState().clues())
        clueTokens.push_back(clue->token());
    std::vector<std::string> expected(tokens.begin(), tokens.begin() + 9);
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    std::sort(clueTokens.begin(), clueTokens.end());
    EXPECT_EQ(clueTokens, expected);
    EXPECT_TRUE(contains(log.messages(), "Bayesian Filter: Maxed out at 10 tokens for Big one. "
                                         "Going to filter with what we've got."));
}

TEST_F(ClassifierTest, TheTokenStreamIsReadOnceAndReplayed) {
    BayesianTestItem item(message({"one", "two", "three"}));
    std::vector<std::string> first;
    // token() returns an empty string at the end of the stream; the second pass must replay the
    // same sequence and not read the message again.
    for (std::string next = item.token(); !next.empty(); next = item.token())
        first.push_back(next);
    ASSERT_FALSE(first.empty());
    std::vector<std::string> second;
    for (std::string next = item.token(); !next.empty(); next = item.token())
        second.push_back(next);
    EXPECT_EQ(first, second);
    // totalClues(true) is one less than the number of distinct tokens read.
    EXPECT_EQ(item.totalClues(true) + 1,
              static_cast<int>(std::unordered_set<std::string>(first.begin(), first.end()).size()));
}

TEST_F(ClassifierTest, LearningTwiceCountsTwiceInOneTransactionEach) {
    const auto text = message({"alpha", "beta", "alpha"});
    const auto tokens = tokensOf(text);
    myModel->setNham(5);
    // A stored count of 0 spam and 5 ham, with a lastseen 30 days old, checks that learning adds
    // to counts it finds and refreshes the date.
    insertToken(tokens[0], 0, 5, daysAgo(30));
    BayesianTestItem item(text);
    // Each learn adds the message again: nspam goes 0, 1, 2 and tokens[0] goes from 0/5 to 2/5.
    myModel->learn(item.bayesianState(), true);
    myModel->learn(item.bayesianState(), true);
    EXPECT_EQ(myModel->nspam(), 2);
    EXPECT_EQ(settings()->value("nspam").toInt64(), 2);
    EXPECT_EQ(myModel->nham(), 5);
    EXPECT_EQ(counts(tokens[0]), std::make_pair(std::int64_t{2}, std::int64_t{5}));
    EXPECT_EQ(counts(tokens[1]), std::make_pair(std::int64_t{2}, std::int64_t{0}));
    const auto seen =
        myBayesDb->select({"SELECT lastseen FROM classifier WHERE token = ?", {tokens[0]}});
    // Only the date part, the first ten characters, is compared, so the time of day does not
    // matter.
    EXPECT_TRUE(seen.field("lastseen").toString().starts_with(daysAgo(0).substr(0, 10)));

    BayesianTestItem again(text);
    myModel->learn(again.bayesianState(), false);
    EXPECT_EQ(myModel->nham(), 6);
    EXPECT_EQ(counts(tokens[1]), std::make_pair(std::int64_t{2}, std::int64_t{1}));
}

TEST_F(ClassifierTest, CorrectingMovesAMessageFromItsOldClassOnly) {
    myModel->setNham(10);
    myModel->setNspam(10);
    const auto text = message({"gamma", "delta"});
    const auto tokens = tokensOf(text);
    insertToken(tokens[0], 4, 4, daysAgo(0));
    insertToken(tokens[1], 0, 2, daysAgo(0));
    const auto before0 = counts(tokens[0]);
    const auto before1 = counts(tokens[1]);

    // The second argument is the item's status: 9 is already counted as spam, so correcting it to
    // spam changes nothing.
    BayesianTestItem sameClass(text, 9); // definite spam, corrected to spam
    myModel->unlearn(sameClass, true);
    EXPECT_EQ(myModel->nspam(), 10);
    EXPECT_EQ(counts(tokens[0]), before0);

    BayesianTestItem borderline(text, 7);
    // Status 7 adds the message to spam without taking it from ham: nham stays 10.
    myModel->unlearn(borderline, true);
    EXPECT_EQ(myModel->nspam(), 11);
    EXPECT_EQ(myModel->nham(), 10);
    EXPECT_EQ(counts(tokens[0]), std::make_pair(before0.first + 1, before0.second));
    EXPECT_EQ(counts(tokens[1]), std::make_pair(before1.first + 1, before1.second));

    BayesianTestItem wasGood(text, 4); // probable good, corrected to spam
    // Status 4 moves the message: spam counts gain one, ham counts lose one, and the totals become
    // 12 and 9.
    myModel->unlearn(wasGood, true);
    EXPECT_EQ(myModel->nspam(), 12);
    EXPECT_EQ(myModel->nham(), 9);
    EXPECT_EQ(counts(tokens[0]), std::make_pair(before0.first + 2, before0.second - 1));
    EXPECT_EQ(myModel->savemode(), 1);
    EXPECT_FALSE(myModel->modified());
}

TEST_F(ClassifierTest, TheHandlerScoresTrainsAndCorrectsThroughTheItem) {
    debugMode();
    BayesianHandler handler;
    EXPECT_EQ(handler.Name(), "Bayesian Corpus");
    EXPECT_EQ(handler.Cost(), 0);
    // Filtering waits for the preload, and the handler's model must be the one registered as
    // "classifier".
    ASSERT_TRUE(handler.waitForPreloading(std::chrono::seconds(30)));
    ASSERT_EQ(OVModelGlobals::model("classifier"), handler.model());

    const auto text = message({"offer", "money", "now"}, "Cheap offer");
    BayesianTestItem first(text);
    handler.Train(first, true);
    EXPECT_EQ(handler.model()->nspam(), 1);

    LogCapture log;
    BayesianTestItem second(text);
    handler.Filter(second, second);
    ASSERT_EQ(second.results.size(), 1u);
    // After one spam training, every token of the message is a spam clue, so the score is above 50
    // and each distinct token is listed on its own spam line.
    EXPECT_GT(second.results[0].score(), 50);
    EXPECT_NE(second.spamTokens, "unset");
    EXPECT_EQ(second.goodTokens, "");
    const auto tokens = tokensOf(text, true);
    EXPECT_EQ(lineCount(second.spamTokens),
              std::unordered_set<std::string>(tokens.begin(), tokens.end()).size());
    bool timed = false;
    for (const auto& line : log.messages())
        timed = timed || (line.starts_with("Bayesian filter took about ") &&
                          line.ends_with(" seconds on 'Cheap offer'"));
    EXPECT_TRUE(timed);

    // Status 8 with a good correction takes the message out of spam and into ham: nspam goes back
    // to 0 and nham becomes 1.
    second.status = 8;
    handler.Correct(second, false);
    EXPECT_EQ(handler.model()->nspam(), 0);
    EXPECT_EQ(handler.model()->nham(), 1);
    EXPECT_EQ(counts(tokensOf(text)[0]), std::make_pair(std::int64_t{0}, std::int64_t{1}));
}

TEST_F(ClassifierTest, TheHandlerRefusesAnItemWithoutClassifierState) {
    struct Bare : FilterableItem {
        std::shared_ptr<const MessageText> message() const override { return nullptr; }
        void addResult(const FilterResult&) override {}
        void setSenderRecognized(bool) override {}
    } bare;
    BayesianHandler handler;
    try {
        // The bare item has no classifier state, and the error must name the handler's Filter
        // method.
        handler.Filter(bare);
        FAIL() << "no error";
    } catch (const OVException& error) {
        EXPECT_NE(error.FullMessage().find("BayesianHandler.Filter"), std::string::npos)
            << error.FullMessage();
    }
}

// The preloader fills the cache while the filtering thread scores and trains: no count that
// training wrote may be replaced in the cache by an older copy from the file. Run under
// ThreadSanitizer as well.
TEST_F(ClassifierTest, PreloadingBesideFilteringKeepsTheCacheTrue) {
    const auto words = numberedWords("shared", 400);
    const auto tokens = tokensOf(message(words));
    for (const auto& token : tokens)
        insertToken(token, 2, 2, daysAgo(1));
    myModel->setNham(2);
    myModel->setNspam(2);

    BayesianHandler handler;
    const auto model = handler.model();
    // Eighteen windows of 40 words that overlap by 20 (round 17 uses words 340..379). Training
    // alternates spam and ham, so the totals rise from 4 to 22 while the preloader is still
    // reading the same tokens.
    for (int round = 0; round < 18; ++round) {
        const std::vector<std::string> some(words.begin() + round * 20,
                                            words.begin() + round * 20 + 40);
        BayesianTestItem item(message(some));
        handler.Filter(item, item);
        handler.Train(item, round % 2 == 0);
    }
    ASSERT_TRUE(handler.waitForPreloading(std::chrono::seconds(60)));
    EXPECT_EQ(model->nham() + model->nspam(), 22);
    // Each cached record must hold the counts now stored, never an older copy read from the file
    // before training wrote them.
    for (const auto& token : tokens) {
        const auto stored = counts(token);
        const auto cached = model->GetRecordFor(token);
        EXPECT_EQ(std::make_pair(cached->spamcount(), cached->hamcount()), stored) << token;
    }
    EXPECT_EQ(model->cachedTokenCount(), tokens.size() + 1) << "every token and the empty subject";
}
