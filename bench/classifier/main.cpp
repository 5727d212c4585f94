// Classifier throughput on the SpamAssassin public corpus (bench/corpus/fetch-corpus).
//
//   bench_classifier [corpus folder with ham/ and spam/]
//
// Bulk: learns the whole corpus in training batches (a commit every 1,000 messages), four in
// five messages of each class first, then scores the held-out fifth (the accuracy figure), learns
// it too, and scores 3,000 of the trained messages cold, with and without preloading every
// token. One at a time: learns and scores 1,000 messages with one transaction per message, as
// the agent's pipeline does.
//
// A cold run opens a new connection to the file and a new model on it (an empty record cache),
// after the operating system's cache of the file was dropped: for the whole system when this
// process may write /proc/sys/vm/drop_caches (root), else for the database files alone
// (posix_fadvise); the program says which. Scores of trained messages show speed only: their
// accuracy lines are labelled as such.
//
// Messages are read and parsed (MIME) outside the clock, a few at a time, so that the program
// holds only the token table and a handful of messages: its peak memory is that of the table.
// They are tokenized outside the clock too (a command-line tool hands the classifier messages
// that are tokenized already); the time that takes is shown on its own. Times are CPU time
// (user and system) and wall time.
#include "filter/classifier.h"
#include "model/coremodels.h"
#include "persistence/sqlitedatabase.h"
#include "tests/filter/corpusmessage.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>

namespace {

std::size_t commitEvery = 1000;
constexpr std::size_t kChunk = 100; // messages read and tokenized at a time
constexpr std::size_t kColdSample = 3000;
constexpr std::size_t kOneAtATime = 1000;

struct Sample {
    std::filesystem::path file;
    bool isSpam;
};

struct Tokenized {
    std::unique_ptr<BayesianMessageState> state;
    bool isSpam;
};

std::vector<Sample> listFolder(const std::filesystem::path& folder, bool isSpam) {
    std::vector<Sample> out;
    for (auto& file : KestrixCorpus::messageFiles(folder))
        out.push_back({std::move(file), isSpam});
    return out;
}

// Ham and spam interleaved in proportion, as mail arrives; every fifth message is held out.
void split(const std::vector<Sample>& ham, const std::vector<Sample>& spam,
           std::vector<Sample>& train, std::vector<Sample>& test) {
    const std::size_t total = ham.size() + spam.size();
    std::size_t h = 0;
    std::size_t s = 0;
    for (std::size_t i = 0; i < total; ++i) {
        const bool takeSpam =
            h == ham.size() || (s < spam.size() && s * ham.size() < h * spam.size());
        const Sample& next = takeSpam ? spam[s++] : ham[h++];
        (i % 5 == 4 ? test : train).push_back(next);
    }
}

// Wall and CPU time summed over the intervals between start() and stop(): the machine may be
// shared, and CPU time shows the cost.
class Stopwatch {
public:
    void start() {
        myWallStart = std::chrono::steady_clock::now();
        myCpuStart = std::clock();
    }
    void stop() {
        myWall +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - myWallStart).count();
        myCpu += static_cast<double>(std::clock() - myCpuStart) / CLOCKS_PER_SEC;
    }
    template <typename Work> void time(Work&& work) {
        start();
        work();
        stop();
    }
    void add(const Stopwatch& other) {
        myWall += other.myWall;
        myCpu += other.myCpu;
    }
    void print(const char* label, std::size_t messages) const {
        std::printf("%-34s %5zu messages in %6.2f s (%5.2f s CPU): %6.0f messages/s, %6.0f "
                    "messages/s CPU (%4.0f us CPU each)\n",
                    label, messages, myWall, myCpu, messages / myWall, messages / myCpu,
                    1e6 * myCpu / messages);
    }

private:
    std::chrono::steady_clock::time_point myWallStart;
    std::clock_t myCpuStart = 0;
    double myWall = 0;
    double myCpu = 0;
};

double currentMegabytes() {
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * 4096.0 / (1024 * 1024);
}

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0; // kilobytes on Linux
}

// Reads, parses and tokenizes the samples a chunk at a time and hands each chunk to `use`;
// only the tokenizing is timed, on `tokenizing`.
void inChunks(const std::vector<Sample>& samples, Stopwatch& tokenizing,
              const std::function<void(std::vector<Tokenized>&)>& use) {
    for (std::size_t first = 0; first < samples.size(); first += kChunk) {
        std::vector<Tokenized> chunk;
        for (std::size_t i = first; i < std::min(first + kChunk, samples.size()); ++i) {
            auto text = KestrixTest::CorpusMessage::load(samples[i].file);
            (void)text->BodyFilteredText(); // parse now, outside the timed part
            chunk.push_back(
                {std::make_unique<BayesianMessageState>(std::move(text)), samples[i].isSpam});
        }
        tokenizing.time([&] {
            for (auto& message : chunk) {
                while (!message.state->token().empty()) {
                }
            }
        });
        use(chunk);
    }
}

struct Accuracy {
    std::size_t falsePositives = 0;
    std::size_t falseNegatives = 0;
    std::size_t borderline = 0;
    std::size_t scored = 0;

    void add(int score, bool isSpam) {
        const bool saysSpam = score > 50;
        falsePositives += saysSpam && !isSpam;
        falseNegatives += !saysSpam && isSpam;
        borderline += score > 30 && score <= 70;
        ++scored;
    }
    // What was scored: "held out" (accuracy) or "trained" (messages the model learnt).
    void print(const char* messages) const {
        std::printf("%-34s %s: %.2f%% right (%zu good called spam, %zu spam called good, %zu "
                    "with scores 31 to 70)\n",
                    "", messages, 100.0 * (scored - falsePositives - falseNegatives) / scored,
                    falsePositives, falseNegatives, borderline);
    }
};

ClassifierModelPtr openModel(const OVDatabasePtr& database) {
    OVModelGlobals::removeAllModels(); // the previous model and its cache go first
    DatabaseGlobals::removeAllTables();
    auto model = ClassifierModel::create(database);
    OVModelGlobals::setModel(ClassifierModelCore::kModelName, model);
    model->table()->setCacheMode(1);
    return model;
}

// Learns the samples in one training batch, committed every commitEvery messages.
Stopwatch learnInBulk(ClassifierModel& model, const std::vector<Sample>& samples,
                      Stopwatch& tokenizing) {
    Stopwatch clock;
    Stopwatch writing;
    clock.time([&] { model.preloadAllTokens(); });
    ClassifierTrainingBatch batch(model);
    std::size_t learnt = 0;
    std::size_t written = 0;
    inChunks(samples, tokenizing, [&](std::vector<Tokenized>& chunk) {
        for (auto& message : chunk) {
            clock.time([&] { model.learn(*message.state, message.isSpam); });
            if (++learnt % commitEvery == 0) {
                written += batch.pendingTokens();
                writing.time([&] { batch.commit(); });
            }
        }
    });
    written += batch.pendingTokens();
    writing.time([&] { batch.commit(); });
    writing.print("  of which commits", samples.size());
    std::printf("%-34s %zu token rows written\n", "", written);
    clock.add(writing);
    return clock;
}

// Drops the operating system's cached pages of the database file (and its write-ahead log):
// the whole page cache when this process may, else the pages of these files. Says which.
void dropPageCache(const QString& file) {
    ::sync();
    if (std::ofstream drop("/proc/sys/vm/drop_caches"); drop && (drop << "1\n").flush()) {
        std::printf("%-34s page cache dropped (drop_caches)\n", "");
        return;
    }
    bool dropped = true;
    for (const QString& part : {file, file + "-wal", file + "-shm"}) {
        const int fd = ::open(part.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        dropped = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0 && dropped;
        ::close(fd);
    }
    std::printf("%-34s page cache %s\n", "",
                dropped ? "dropped for the database files (fadvise)" : "not dropped");
}

// Scores the samples cold (see the top of the file), after preloading every token if asked;
// the preloading is part of the time.
Stopwatch scoreCold(const QString& file, const std::vector<Sample>& samples, bool preload,
                    Stopwatch& tokenizing, Accuracy& accuracy) {
    dropPageCache(file);
    ClassifierModelPtr model = openModel(OVSQLiteDatabase::open(file));
    Stopwatch clock;
    if (preload) {
        const double before = currentMegabytes();
        clock.time([&] { model->preloadAllTokens(); });
        std::printf("%-34s %zu tokens preloaded, resident memory %.1f -> %.1f MB\n", "",
                    model->cachedTokenCount(), before, currentMegabytes());
    }
    inChunks(samples, tokenizing, [&](std::vector<Tokenized>& chunk) {
        clock.time([&] {
            for (auto& message : chunk)
                accuracy.add(model->score(*message.state).score, message.isSpam);
        });
    });
    return clock;
}

void printTable(ClassifierModel& model, const QString& file) {
    std::printf("token table: %lld tokens (%zu cached), nham %lld, nspam %lld, file and log "
                "%.1f MB; peak RSS so far %.1f MB\n",
                static_cast<long long>(model.table()->tokenCount()), model.cachedTokenCount(),
                static_cast<long long>(model.nham()), static_cast<long long>(model.nspam()),
                (QFileInfo(file).size() + QFileInfo(file + "-wal").size()) / 1e6, peakMegabytes());
}

// Each step opens its own model and lets it go before the next one: one process holds one.
void bulk(const QTemporaryDir& dir, const std::vector<Sample>& train,
          const std::vector<Sample>& test, const std::vector<Sample>& all) {
    const QString file = dir.filePath("bulk.db");
    const OVDatabasePtr bayes = OVSQLiteDatabase::open(file);
    Stopwatch tokenizing;
    Stopwatch learning = learnInBulk(*openModel(bayes), train, tokenizing);
    learning.print("bulk learn (4 of 5)", train.size());

    Accuracy heldOut;
    scoreCold(file, test, true, tokenizing, heldOut)
        .print("bulk score held out, cold", test.size());
    heldOut.print("held out");

    const Stopwatch rest = learnInBulk(*openModel(bayes), test, tokenizing);
    rest.print("bulk learn the rest", test.size());
    learning.add(rest);
    learning.print("bulk learn, whole corpus", train.size() + test.size());
    printTable(*openModel(bayes), file);

    std::vector<Sample> sample;
    for (std::size_t i = 0; i < all.size() && sample.size() < kColdSample; i += 2)
        sample.push_back(all[i]);
    Accuracy preloaded;
    scoreCold(file, sample, true, tokenizing, preloaded)
        .print("bulk score, cold, preloading all", sample.size());
    preloaded.print("trained, not a measure of accuracy");
    Accuracy queried;
    scoreCold(file, sample, false, tokenizing, queried)
        .print("bulk score, cold, query per token", sample.size());
    queried.print("trained, not a measure of accuracy");
    tokenizing.print("tokenizing (all of the above)", all.size() + test.size() + 2 * sample.size());
}

// One transaction per message, as the agent's pipeline trains.
void oneAtATime(const QTemporaryDir& dir, const std::vector<Sample>& all) {
    const QString file = dir.filePath("single.db");
    CoreModels::SettingsModel()->setValue(SettingsKeys::nham, 0);
    CoreModels::SettingsModel()->setValue(SettingsKeys::nspam, 0);
    const OVDatabasePtr bayes = OVSQLiteDatabase::open(file);
    ClassifierModelPtr model = openModel(bayes);
    const std::vector<Sample> some(all.begin(), all.begin() + std::min(kOneAtATime, all.size()));
    Stopwatch tokenizing;
    Stopwatch learning;
    inChunks(some, tokenizing, [&](std::vector<Tokenized>& chunk) {
        learning.time([&] {
            for (auto& message : chunk)
                model->learn(*message.state, message.isSpam);
        });
    });
    learning.print("learn one at a time", some.size());
    Accuracy trained;
    scoreCold(file, some, false, tokenizing, trained)
        .print("score one at a time, cold", some.size());
    trained.print("trained, not a measure of accuracy");
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path sourceTree = KESTRIX_SOURCE_DIR;
    const std::filesystem::path folder =
        argc > 1 ? std::filesystem::path(argv[1])
                 : KestrixCorpus::folder(sourceTree / "bench/data/spamassassin");
    const auto ham = listFolder(folder / "ham", false);
    const auto spam = listFolder(folder / "spam", true);
    if (ham.empty() || spam.empty()) {
        std::fprintf(stderr, "No corpus under %s (run bench/corpus/fetch-corpus)\n",
                     folder.c_str());
        return 1;
    }
    std::vector<Sample> train;
    std::vector<Sample> test;
    split(ham, spam, train, test);
    std::vector<Sample> all = train;
    all.insert(all.end(), test.begin(), test.end());
    std::printf("%zu good and %zu spam messages from %s\n", ham.size(), spam.size(),
                folder.c_str());

    QTemporaryDir dir;
    CoreModels::setDatabase(OVSQLiteDatabase::open(dir.filePath("Kestrix Settings.db")));
    CoreModels::setupCoreModels();
    std::printf("resident memory before any training: %.1f MB\n", currentMegabytes());
    if (argc > 2 && std::string_view(argv[2]) == "--learn-only") {
        // For profiling: the bulk learning of the whole corpus and nothing else, optionally
        // with another commit interval.
        if (argc > 3)
            commitEvery = std::max(1, std::atoi(argv[3]));
        Stopwatch tokenizing;
        const OVDatabasePtr bayes = OVSQLiteDatabase::open(dir.filePath("learn.db"));
        if (const char* pragma = std::getenv("KX_PRAGMA"))
            bayes->execute({pragma, {}});
        learnInBulk(*openModel(bayes), all, tokenizing)
            .print("bulk learn, whole corpus", all.size());
        return 0;
    }
    bulk(dir, train, test, all);
    std::printf("peak RSS after the bulk runs: %.1f MB\n", peakMegabytes());
    oneAtATime(dir, all);
    std::printf("peak RSS: %.1f MB\n", peakMegabytes());
    return 0;
}
