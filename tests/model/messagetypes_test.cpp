/*
 * Pins down the fixed tables of MessageTypes. It checks the score bands and the type each one
 * gives, which types count as spam, and which types have a description. It also checks how a
 * mailbox code maps to a min and max range or to a single point. Scores outside 0 to 100 must
 * throw a Developer-level OVException with a fixed message.
 */
#include "core/exceptions.h"
#include "model/messagetypes.h"

#include <gtest/gtest.h>

using namespace MessageTypes;

TEST(MessageTypes, ScoreToTypeAtEveryBoundary) {
    // Each pair is a score and its type, taken at both ends of a band. 0 gives 3, 1 to 30 give 4,
    // 31 to 50 give 5, 51 to 70 give 7, 71 to 99 give 8 and 100 gives 9. No score gives 6.
    const std::pair<int, int> cases[] = {{0, 3},  {1, 4},  {30, 4}, {31, 5}, {50, 5},
                                         {51, 7}, {70, 7}, {71, 8}, {99, 8}, {100, 9}};
    for (const auto& [score, type] : cases)
        EXPECT_EQ(ScoreToType(score), type) << "score " << score;
    // One step below and one step above the valid range. The catch checks both the message text
    // and the level.
    for (const int score : {-1, 101}) {
        try {
            (void)ScoreToType(score);
            ADD_FAILURE() << "score " << score << " was accepted";
        } catch (const OVException& error) {
            EXPECT_STREQ(error.what(), "Score out of range.");
            EXPECT_EQ(error.level(), OVException::Developer);
        }
    }
}

TEST(MessageTypes, SpamIsSevenToTwelve) {
    for (int type = 0; type <= 31; ++type)
        EXPECT_EQ(TypeIsSpam(type), type >= 7 && type <= 12) << type;
}

TEST(MessageTypes, DescriptionsOnlyForTheScoredTypes) {
    const std::pair<int, const char*> cases[] = {{3, "Definite Good Email"},
                                                 {4, "Probable Good Email"},
                                                 {5, "Borderline Good Email"},
                                                 {7, "Borderline Spam"},
                                                 {8, "Probable Spam"},
                                                 {9, "Definite Spam"},
                                                 {2, ""},
                                                 {10, ""},
                                                 {12, ""},
                                                 {30, ""},
                                                 {6, ""},
                                                 {-1, ""}};
    for (const auto& [type, text] : cases)
        EXPECT_EQ(TypeToDescription(type), text) << type;
}

TEST(MessageTypes, TypeRangesOfTheMailboxCodes) {
    const struct {
        int code, min, max;
    } ranges[] = {{1, 2, 5}, {3, 2, 3}, {6, 5, 7}, {9, 9, 12}, {11, 7, 12}};
    for (const auto& row : ranges) {
        // Codes 1, 3, 6, 9 and 11 give min and max keys and no point. Codes 2, 4 and 30 give only
        // a point equal to the code itself.
        const OVDictionary range = TypeToTypeRange(row.code);
        EXPECT_EQ(range.value("min").toInt(), row.min) << row.code;
        EXPECT_EQ(range.value("max").toInt(), row.max) << row.code;
        EXPECT_FALSE(range.hasKey("point"));
    }
    for (const int code : {2, 4, 30}) {
        const OVDictionary range = TypeToTypeRange(code);
        EXPECT_EQ(range.value("point").toInt(), code);
        EXPECT_FALSE(range.hasKey("min"));
        EXPECT_FALSE(range.hasKey("max"));
    }
}
