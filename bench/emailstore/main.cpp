// Stores the SpamAssassin public corpus as e-mail records in a fresh database file, one save per
// message as the agent stores what it collects, then loads each record by id and reads what the
// filters and the mail list read first (subject, sender, body text, links). Reports messages per
// second for both halves. Usage: bench_emailstore [corpus folder] [rounds]
// (default folder: KESTRIX_CORPUS_DIR, else bench/data/spamassassin in the source tree).
#include "model/emailtable.h"
#include "model/messageheaders.h"
#include "persistence/sqlitedatabase.h"
#include "tests/model/corpus.h"

#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

struct Timing {
    double wall = 0;
    double cpu = 0;
};

template <typename Work> Timing timed(Work work) {
    // CPU time as well as wall time: the machine may be shared, and CPU time shows the cost.
    const std::clock_t cpuStart = std::clock();
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    return {wall.count(), static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC};
}

std::vector<std::int64_t> storeAll(EmailTable& table, const std::vector<std::string>& sources) {
    std::vector<std::int64_t> ids;
    ids.reserve(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const auto record = table.newCollectedRecord(sources[i], "uid-" + std::to_string(i),
                                                     static_cast<double>(sources[i].size()),
                                                     static_cast<int>(i + 1));
        record->setAccountID(1);
        record->setStatus(30);
        record->setFolder(8);
        record->save();
        ids.push_back(record->id());
    }
    return ids;
}

std::size_t readAll(EmailTable& table, const std::vector<std::int64_t>& ids) {
    std::size_t total = 0;
    for (const std::int64_t id : ids) {
        const EmailRecordCorePtr record = table.record(id);
        total += record->Subject().size() + record->From().size();
        total += record->BodyFilteredText().size() + record->URLs().size();
    }
    return total;
}

void report(const char* what, std::size_t count, int rounds, const Timing& timing) {
    const double done = static_cast<double>(count) * rounds;
    std::printf("  %-28s %8.0f messages/s wall, %8.0f messages/s CPU\n", what, done / timing.wall,
                done / timing.cpu);
}

// Each message as the agent receives it: the source as served, CR LF line ends.
std::vector<std::string> loadSources(const std::filesystem::path& folder, std::size_t& bytes) {
    std::vector<std::string> sources;
    for (const auto& file : KestrixCorpus::messageFiles(folder)) {
        const auto split = KestrixCorpus::load(file);
        sources.push_back(MessageHeaders::RFC822(split.headers, split.body));
        bytes += sources.back().size();
    }
    return sources;
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path fallback =
        std::filesystem::path(KESTRIX_SOURCE_DIR) / "bench/data/spamassassin";
    const auto folder = argc > 1 ? std::filesystem::path(argv[1]) : KestrixCorpus::folder(fallback);
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    std::size_t bytes = 0;
    const std::vector<std::string> sources = loadSources(folder, bytes);
    if (sources.empty()) {
        std::fprintf(stderr,
                     "bench_emailstore: no *.eml files in %s (run bench/corpus/fetch-corpus)\n",
                     folder.c_str());
        return 1;
    }
    Timing store;
    Timing read;
    std::size_t checksum = 0;
    for (int round = 0; round < rounds; ++round) {
        const QTemporaryDir dir;
        DatabaseGlobals::removeAllTables();
        OVModelGlobals::removeAllModels();
        const auto database = OVSQLiteDatabase::open(dir.filePath(QStringLiteral("bench.db")));
        const EmailTablePtr table = EmailTable::setup(database);
        std::vector<std::int64_t> ids;
        const Timing stored = timed([&] { ids = storeAll(*table, sources); });
        const Timing loaded = timed([&] { checksum += readAll(*table, ids); });
        store.wall += stored.wall;
        store.cpu += stored.cpu;
        read.wall += loaded.wall;
        read.cpu += loaded.cpu;
    }
    std::printf("%zu messages (%.1f MB), %d round(s) (checksum %zu):\n", sources.size(),
                bytes / 1e6, rounds, checksum);
    report("stored (one save each):", sources.size(), rounds, store);
    report("loaded and read:", sources.size(), rounds, read);
    return 0;
}
