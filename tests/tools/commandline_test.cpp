/*
 * Checks the filter tool's command-line parser, its usage and version texts, the text and JSON
 * result lines, and the progress bar text, each against literal expected strings. Each command
 * line is written as one string and split into words by words() before parse(), which either
 * returns Options or throws UsageError.
 */
#include "tools/commandline.h"
#include "tools/output.h"
#include "tools/progress.h"

#include <gtest/gtest.h>

using namespace FilterCommandLine;

namespace {
// Splits on single spaces only: a doubled space gives an empty word, while a trailing space gives
// none. For "a b", start 0 gives "a" (end 1); start 2 finds no space, so end is the size 3, giving
// "b"; start becomes 4 and the loop stops.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < line.size()) {
        const std::size_t end = std::min(line.find(' ', start), line.size());
        out.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return out;
}
} // namespace

TEST(FilterCommandLine, ValidCommandLines) {
    // After "--" every word is taken as a path, so "--b" lands in paths; --data-dir is accepted
    // before the command.
    Options learn = parse(words("--data-dir=/tmp/p learn a --spam -- --b"));
    EXPECT_EQ(learn.command, Command::Learn);
    EXPECT_EQ(learn.isSpam, true);
    EXPECT_EQ(learn.dataDir, "/tmp/p");
    EXPECT_EQ(learn.paths, (std::vector<std::string>{"a", "--b"}));

    Options classify = parse(words("classify --json --files-from - --files-from list"));
    EXPECT_TRUE(classify.json);
    EXPECT_EQ(classify.filesFrom, (std::vector<std::string>{"-", "list"}));

    for (const char* line : {"filter", "stats --json", "prune", "online --files-from l --json",
                             "--help", "--version", "learn --ham --files-from x"})
        EXPECT_NO_THROW((void)parse(words(line))) << line;
    EXPECT_TRUE(parse(words("--help")).help);
    EXPECT_TRUE(parse(words("-V")).version);
}

TEST(FilterCommandLine, InvalidCommandLines) {
    // The empty line splits into no words at all. The last case differs from the valid classify
    // line above only in naming "-" twice; its trailing space is dropped by words(), so no empty
    // path is involved.
    for (const char* line :
         {"", "frobnicate", "learn a", "learn --spam", "learn --spam --ham a", "classify",
          "classify --spam a", "filter a", "filter --json", "stats x", "prune --files-from x",
          "online", "online a", "classify --files-from", "classify --bogus a",
          "classify --json=1 a", "classify --files-from - --files-from - "})
        EXPECT_THROW((void)parse(words(line)), UsageError) << line;
}

TEST(FilterCommandLine, UsageNamesEveryCommandOptionAndExitCode) {
    const std::string usage = usageText();
    // Exit codes are matched with two leading spaces and one trailing space, so "  1 " is not
    // satisfied by a line holding "  10".
    for (const char* word : {"learn", "classify", "online", "filter", "stats", "prune", "--spam",
                             "--ham", "--files-from", "--json", "--data-dir", "--help", "--version",
                             "  0 ", "  1 ", "  2 ", "  3 ", "  64 "})
        EXPECT_NE(usage.find(word), std::string::npos) << word;
    EXPECT_EQ(versionText(), std::string("kestrix-filter ") + KESTRIX_VERSION + "\n");
}

TEST(FilterOutput, VerdictsAndLines) {
    // Types map to verdicts one by one rather than by range: 6, between the borderline types 5 and
    // 7, is expected as unknown, like 30.
    const std::pair<int, const char*> verdicts[] = {
        {2, "good"}, {3, "good"}, {4, "good"},  {5, "borderline"}, {7, "borderline"},
        {8, "spam"}, {9, "spam"}, {10, "spam"}, {30, "unknown"},   {6, "unknown"}};
    for (const auto& [type, verdict] : verdicts)
        EXPECT_EQ(FilterOutput::verdict(type), verdict) << type;

    const FilterOutput::Judgement judgement{"dir/a \"b\"\t\x01.eml", 72, 8, 0.7231};
    // The text line keeps the path byte for byte, tab and control character included, and gives
    // path, score, type and verdict separated by tabs, with no probability.
    EXPECT_EQ(FilterOutput::textLine(judgement), "dir/a \"b\"\t\x01.eml\t72\t8\tspam\n");
    EXPECT_EQ(FilterOutput::jsonLine(judgement),
              "{\"path\": \"dir/a \\\"b\\\"\\t\\u0001.eml\", \"score\": 72, "
              "\"probability\": 0.7231, \"type\": 8, \"verdict\": \"spam\"}\n");
    // The probability keeps every digit that tells two messages apart; none is null.
    const std::pair<std::optional<double>, const char*> probabilities[] = {
        {0.1 + 0.2, "0.30000000000000004"}, {1e-300, "1e-300"}, {1.0, "1"}, {{}, "null"}};
    for (const auto& [probability, text] : probabilities)
        EXPECT_TRUE(FilterOutput::jsonLine({"m", 50, 5, probability})
                        .find(std::string(", \"probability\": ") + text + ", ") !=
                    std::string::npos)
            << text;
}

TEST(ProgressBar, Text) {
    // The command name is padded to eight characters plus a space, and the bar is 20 wide:
    // 1234/3023 is about 0.408, times 20 is 8.16, so 8 marks; 410.4 msg/s prints as 410. A total
    // of 0 draws a full bar.
    EXPECT_EQ(ProgressBar::text("learn", 1234, 3023, 410.4),
              "learn    1234/3023 [########............] 410 msg/s");
    EXPECT_EQ(ProgressBar::text("classify", 60, 60, 0),
              "classify 60/60 [####################] 0 msg/s");
    EXPECT_EQ(ProgressBar::text("online", 0, 0, 0), "online   0/0 [####################] 0 msg/s");
}
