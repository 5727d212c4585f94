// Parses the SpamAssassin public corpus through every message-content operation and reports
// how many messages per second that is. Usage: bench_mime [corpus folder] [rounds]
// (default folder: KESTRIX_CORPUS_DIR, else bench/data/spamassassin in the source tree).
#include "model/messageheaders.h"
#include "model/mimemessage.h"
#include "tests/model/corpus.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Runs every operation once; the returned size keeps the optimiser from skipping any.
std::size_t runAll(const MessageHeaders::SplitSource& source) {
    const MimeMessage message(source.headers, source.body);
    std::size_t total = MessageHeaders::unfoldHeaderField("Subject", message.headers()).size();
    total += message.BodyPlainText().size() + message.BodyFilteredText().size();
    total += message.BodyHTML().size() + message.BodyFilteredHTML().size();
    total +=
        message.Attachments().size() + message.HasAttachment() + message.AttachmentsText().size();
    const std::string xheaders = MessageHeaders::XHeaders("Bayesian\t99", true, false);
    total += message.RFC822().size() + message.RFC822(xheaders).size();
    total += message.Preview(10, xheaders).size();
    total += static_cast<std::size_t>(message.URLs().Count() + message.Domains().Count());
    return total;
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path sourceTree = KESTRIX_SOURCE_DIR;
    const auto folder = argc > 1 ? std::filesystem::path(argv[1])
                                 : KestrixCorpus::folder(sourceTree / "bench/data/spamassassin");
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::vector<MessageHeaders::SplitSource> messages;
    std::size_t bytes = 0;
    for (const auto& file : KestrixCorpus::messageFiles(folder)) {
        messages.push_back(KestrixCorpus::load(file));
        bytes += messages.back().headers.size() + messages.back().body.size() + 4;
    }
    if (messages.empty()) {
        std::fprintf(stderr, "bench_mime: no *.eml files in %s (run bench/corpus/fetch-corpus)\n",
                     folder.c_str());
        return 1;
    }
    std::size_t checksum = 0;
    // CPU time as well as wall time: the machine may be shared, and CPU time shows the cost.
    const std::clock_t cpuStart = std::clock();
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < rounds; ++round)
        for (const auto& message : messages)
            checksum += runAll(message);
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    const double cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    const double parsed = static_cast<double>(messages.size()) * rounds;
    std::printf("%zu messages (%.1f MB), %d rounds, all operations: %.0f messages/s wall, "
                "%.0f messages/s CPU, %.1f MB/s CPU (checksum %zu)\n",
                messages.size(), bytes / 1e6, rounds, parsed / seconds.count(), parsed / cpuSeconds,
                bytes * rounds / 1e6 / cpuSeconds, checksum);
    return 0;
}
