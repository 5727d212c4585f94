// The classifier's score worked out by hand: clue sets of known counts whose chi-squared
// combination was computed independently, with logarithms summed directly (no decimal
// renormalisation) and the series in its Poisson form:
//
//   import math
//   def prob(s, h, nham, nspam):            # Robinson smoothing, prior 0.5 of strength 0.45
//       r = h / (nham or 1) + s / (nspam or 1)
//       return 0.5 if r == 0 else (0.225 + (s + h) * (s / (nspam or 1)) / r) / (0.45 + s + h)
//   def chi2Q(x2, v):                        # terms i = 0 .. floor(v / 2), capped at 1
//       m = x2 / 2
//       return min(1.0, sum(math.exp(-m + i * math.log(m) - math.lgamma(i + 1))
//                           for i in range(v // 2 + 1)))
//   def score(ps):                           # ps: the (at most 150) strongest probabilities
//       n = len(ps)
//       S = sum(math.log(1 - p) for p in ps); H = sum(math.log(p) for p in ps)
//       pr = ((1 - chi2Q(-2 * S, 2 * n)) - (1 - chi2Q(-2 * H, 2 * n)) + 1) / 2
//       return max(1, min(99, round(pr * 100)))
#include "filter/chi2.h"
#include "tests/filter/classifierfixture.h"

#include <cmath>

using KestrixTest::BayesianTestItem;
using KestrixTest::ClassifierTest;

namespace {

// So many distinct tokens, each seen in so many spam and good messages.
struct ClueGroup {
    int tokens;
    std::int64_t spam;
    std::int64_t ham;
};

struct ScoreCase {
    const char* name;
    std::int64_t nham;
    std::int64_t nspam;
    std::vector<ClueGroup> groups;
    int expected;
};

class HandWorkedScoreTest : public ClassifierTest {
protected:
    // A message of one word per clue, with each word's counts stored; its other tokens (its
    // subject) are unseen and count as clues of one half, so they are listed.
    int scoreOf(const ScoreCase& c, std::vector<std::string>& unseen) {
        myModel->setNham(c.nham);
        myModel->setNspam(c.nspam);
        std::vector<std::string> words;
        std::vector<std::pair<std::int64_t, std::int64_t>> counts;
        for (std::size_t g = 0; g < c.groups.size(); ++g) {
            for (int i = 0; i < c.groups[g].tokens; ++i) {
                // Short words: the tokenizer sums up long ones.
                words.push_back(std::string(c.name, 3) + static_cast<char>('a' + g) + "x" +
                                std::to_string(i));
                counts.emplace_back(c.groups[g].spam, c.groups[g].ham);
            }
        }
        const auto text = message(words, c.name);
        const auto tokens = tokensOf(text, true);
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (!KestrixTest::contains(tokens, words[i]))
                ADD_FAILURE() << words[i] << " is not a token of its own";
            insertToken(words[i], counts[i].first, counts[i].second, daysAgo(0));
        }
        for (const auto& token : tokens) {
            if (!KestrixTest::contains(words, token))
                unseen.push_back(token);
        }
        BayesianTestItem item(text);
        return myModel->score(item.bayesianState()).score;
    }
};

TEST_F(HandWorkedScoreTest, ChiSquaredCombinationOfKnownClues) {
    // Expected scores from score() above. The subject (the case's name) is one more token,
    // unseen, so every case has a clue of one half beside its groups: n is one more than the
    // clues listed. Each case has words of its own (its name's first three letters), so the cases
    // share nothing but the file.
    const ScoreCase cases[] = {
        // p = 6.225/6.45, 4.225/4.45, 0.225/3.45, 0.5, 0.5: 0.6468 -> 65
        {"mixed", 100, 100, {{1, 5, 1}, {1, 4, 0}, {1, 0, 3}, {1, 2, 2}}, 65},
        // Unequal corpus counts: 0.7785 -> 78
        {"uneven", 20, 10, {{1, 8, 2}, {1, 6, 1}, {1, 3, 0}, {1, 1, 4}, {1, 0, 2}}, 78},
        // Three strong spam clues against two good ones: 0.7136 -> 71
        {"leaning", 100, 100, {{3, 9, 1}, {2, 1, 6}}, 71},
        // 40 clues of p = 2.225/2.45 and 60 of 0.225/2.45: the product of the good side falls
        // to about 1e-64 and is renormalised on the way: 0.2563 -> 26
        {"renormalised", 100, 100, {{40, 2, 0}, {60, 0, 2}}, 26},
        // 60 clues of 1.225/1.45 against 50 of 0.225/20.45, both products far below 1e-50:
        // 0.2757 -> 28
        {"twosided", 100, 100, {{60, 1, 0}, {50, 0, 20}}, 28},
    };
    for (const ScoreCase& c : cases) {
        std::vector<std::string> unseen;
        EXPECT_EQ(scoreOf(c, unseen), c.expected) << c.name;
        EXPECT_EQ(unseen, (std::vector<std::string>{std::string("subject: ") + c.name}))
            << c.name << ": the hand-worked figures assume one unseen token";
    }
}

TEST(Chi2, TailProbabilitiesWithTheExtraTerm) {
    // chi2Q(x2, v) from the Poisson form above: sum over i = 0 .. v/2 of e^-m m^i / i!.
    struct Case {
        double x2;
        int v;
        double expected;
    };
    const Case cases[] = {
        {20, 10, 0.067085962879032},   // e^-10 (1 + 10 + 50 + 166.67 + 416.67 + 833.33)
        {150, 100, 0.001402704144852}, // m = 75, fifty-one terms
        {280, 300, 0.813422329221551}, // more degrees of freedom than x2
        {1, 2, 0.909795989568950},     // e^-0.5 (1 + 0.5)
        {0, 4, 1.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(Chi2::chi2Q(c.x2, c.v), c.expected, 1e-12) << c.x2 << ", " << c.v;
}

TEST(Chi2, TheTailInLogarithmsIsTheSameSumAndDoesNotUnderflow) {
    struct Case {
        double x2;
        int v;
        double expected; // ln of the sum, added up in logarithms by hand (Python's floats)
    };
    const Case cases[] = {
        {20, 10, -2.701780453923056},     {150, 100, -6.5693533733334935}, {0, 4, 0.0},
        {2000, 100, -803.0387649860587}, // e^-1000 is 0 as a double: chi2Q answers 0
        {5000, 3000, -237.4223693662123},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(Chi2::logChi2Q(c.x2, c.v), c.expected, 1e-9) << c.x2 << ", " << c.v;
        if (c.expected > -700) {
            EXPECT_NEAR(std::exp(Chi2::logChi2Q(c.x2, c.v)), Chi2::chi2Q(c.x2, c.v), 1e-12);
        }
    }
    EXPECT_EQ(Chi2::chi2Q(2000, 100), 0.0);
}

} // namespace
