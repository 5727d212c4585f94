// Pruning's three cut-offs, one day either side of each: rare tokens go after three weeks,
// balanced ones after one week, every token after three months (90 days). A cut-off is a day
// without a time of day, so a token last trained on the cut-off day itself stays. (The ages are
// seconds: in a zone with daylight saving, within an hour of midnight a cut-off can move by a day;
// the tests run in UTC.)
#include "tests/filter/classifierfixture.h"

using KestrixTest::ClassifierTest;

namespace {

TEST_F(ClassifierTest, PruningCutsOffAtTheDayOfEachAge) {
    struct Case {
        const char* token;
        int spam, ham, days;
        bool survives;
    };
    const Case cases[] = {
        {"rarespam21", 19, 0, 21, true},   {"rarespam22", 19, 0, 22, false},
        {"raregood21", 0, 4, 21, true},    {"raregood22", 0, 4, 22, false},
        {"balanced7", 3, 3, 7, true},      {"balanced8", 3, 3, 8, false},
        {"common90", 20, 1, 90, true},     {"common91", 20, 1, 91, false},
        {"commonspam89", 20, 0, 89, true}, {"commongood89", 0, 5, 89, true},
    };
    for (const auto& c : cases)
        insertToken(c.token, c.spam, c.ham, daysAgo(c.days));
    EXPECT_EQ(myModel->table()->prune(), 4);
    for (const auto& c : cases)
        EXPECT_EQ(counts(c.token).first >= 0, c.survives) << c.token;
}

} // namespace
