// The distinct tokens of every message of a corpus, as the classifier reads them (at most
// "LargeMessageCutoff" - 1 tokens of a message, its default), for studying the classifier's
// choices outside the program: bench/corpus/clues reads them.
//
//   bench_clues FOLDER... > tokens.jsonl
//
// One JSON line per message file below each folder: {"path": ..., "tokens": [...]} with the
// tokens in the order of first appearance.
#include "filter/classifiermessage.h"
#include "tests/filter/corpusmessage.h"
#include "tools/output.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <unordered_set>

namespace {

constexpr std::size_t kCutoff = 100000;

void printTokens(const std::filesystem::path& file) {
    BayesianMessageState state(KestrixTest::CorpusMessage::load(file));
    std::unordered_set<std::string> seen;
    std::string line = "{\"path\": " + FilterOutput::jsonString(file.string()) + ", \"tokens\": [";
    std::size_t read = 0;
    for (std::string token = state.token(); !token.empty() && ++read < kCutoff;
         token = state.token()) {
        if (!seen.insert(token).second)
            continue;
        line += (seen.size() > 1 ? ", " : "") + FilterOutput::jsonString(token);
    }
    std::cout << line << "]}\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_clues FOLDER...\n");
        return 64;
    }
    for (int i = 1; i < argc; ++i)
        for (const auto& file : KestrixCorpus::messageFiles(argv[i]))
            printTokens(file);
    return 0;
}
