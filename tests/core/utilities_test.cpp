/*
 * Tests OVTextIterator's walk over regex matches, Benchmarking's per-task timing totals and log
 * dump, and PlatformCode's desktop detection from the environment. The collect helper drains an
 * iterator with the IsEmpty, Value and MoveNext loop a caller would write.
 */
#include "core/benchmarking.h"
#include "core/platform.h"
#include "core/regex.h"
#include "core/textiterator.h"
#include "tests/support/logcapture.h"

#include <QtGlobal>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> collect(OVTextIterator& it) {
    std::vector<std::string> values;
    while (!it.IsEmpty()) {
        values.push_back(it.Value().toString());
        it.MoveNext();
    }
    return values;
}

TEST(OVTextIterator, DefaultPatternYieldsWords) {
    OVTextIterator it("the quick  brown fox");
    // Value is null before any search, yet the collected list still starts at "the".
    EXPECT_TRUE(it.Value().isNull()); // nothing searched yet
    EXPECT_EQ(collect(it), (std::vector<std::string>{"the", "quick", "brown", "fox"}));
    EXPECT_TRUE(it.IsEmpty());
}

TEST(OVTextIterator, PatternOptionsPrefixSuffix) {
    OVTextIterator numbers("a1b22c333");
    numbers.setPattern("(\\d+)");
    numbers.Prefix = "<";
    // Prefix and Suffix wrap each value, and the value is the first capture group.
    numbers.Suffix = ">";
    EXPECT_EQ(collect(numbers), (std::vector<std::string>{"<1>", "<22>", "<333>"}));

    OVTextIterator tags("X-One x-two");
    tags.setPattern("x-(\\w+)");
    tags.setOptions(OVRegex::Caseless);
    EXPECT_EQ(tags.Pattern(), "x-(\\w+)");
    // The value is group 1, so "X-One" yields "One". Caseless lets the lower-case pattern match
    // it.
    EXPECT_EQ(collect(tags), (std::vector<std::string>{"One", "two"}));

    OVTextIterator empties("ab"); // a pattern that matches nothing still ends
    empties.setPattern("x*");
    // "x*" matches empty text at offsets 0, 1 and 2, so the iterator must step past each empty
    // match and finish with three values.
    EXPECT_EQ(collect(empties).size(), 3u);
}

TEST(Benchmarking, TotalsRunsAndLogDump) {
    Benchmarking::startTask("test.parse");
    Benchmarking::endTask("test.parse");
    Benchmarking::startTask("test.parse");
    Benchmarking::endTask("test.parse");
    Benchmarking::endTask("test.never-started");
    // A report line holds the name, the total time with up to three decimals and the run count,
    // separated by tabs. Two runs give a count of 2.
    static const OVRegex line("^test\\.parse\\t\\d+\\.\\d{1,3}\\t2$");
    // The lookup ignores case.
    EXPECT_TRUE(line.matches(Benchmarking::report("TEST.PARSE")))
        << Benchmarking::report("test.parse");
    // Ending a task that never started leaves no report.
    EXPECT_EQ(Benchmarking::report("test.never-started"), "");

    KestrixTest::LogCapture capture;
    Benchmarking::logDump();
    bool found = false;
    for (const auto& entry : capture.lines()) {
        // The dump is one message that opens and closes with these markers and is logged at Status
        // level.
        if (entry.message.rfind("\n---BENCHMARK DATA---\n", 0) == 0) {
            found = true;
            EXPECT_NE(entry.message.find("test.parse\t"), std::string::npos);
            EXPECT_TRUE(entry.message.ends_with("\n---END BENCHMARK DATA---"));
            EXPECT_EQ(entry.level, OVException::Status);
        }
    }
    EXPECT_TRUE(found);
}

TEST(Benchmarking, CountsRunsFromSeveralThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            // Each thread uses its own task name, so every count must come out at exactly 100.
            const std::string name = "test.thread" + std::to_string(t);
            for (int i = 0; i < 100; ++i) {
                Benchmarking::startTask(name);
                Benchmarking::endTask(name);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_TRUE(Benchmarking::report("test.thread" + std::to_string(t)).ends_with("\t100"));
}

TEST(PlatformCode, DesktopSessionFromEnvironment) {
    const QByteArray savedDisplay = qgetenv("DISPLAY");
    const QByteArray savedWayland = qgetenv("WAYLAND_DISPLAY");
    struct Case {
        const char* display;
        const char* wayland;
        bool available;
    };
    const Case cases[] = {
        {"", "", false}, {":0", "", true}, {"", "wayland-0", true}, {":1", "wayland-0", true}};
    for (const auto& c : cases) {
        // qputenv sets an empty value rather than removing the variable, and the cases expect an
        // empty value to count as absent.
        qputenv("DISPLAY", c.display);
        qputenv("WAYLAND_DISPLAY", c.wayland);
        // Either variable being non-empty is enough.
        EXPECT_EQ(PlatformCode::isAquaAvailable(), c.available) << c.display << c.wayland;
    }
    // Puts the saved values back so later tests see the original environment.
    qputenv("DISPLAY", savedDisplay);
    qputenv("WAYLAND_DISPLAY", savedWayland);
}

} // namespace
