// Classifier throughput on the SpamAssassin public corpus (bench/corpus/fetch-corpus):
// trains on four in five messages of each class, scores the fifth (with an empty and with a
// warm record cache), then trains the rest, and prints messages/s, accuracy and the size of the
// token table.
//
//   bench_classifier [corpus folder with ham/ and spam/]
//
// Messages are parsed (MIME) before the clock starts: parsing belongs to the e-mail store.
// Learning and scoring include tokenizing, as they do in the agent. The record cache is in
// mode 1, as the agent's token preloader leaves it.
#include "filter/classifier.h"
#include "model/coremodels.h"
#include "persistence/sqlitedatabase.h"
#include "tests/filter/corpusmessage.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace {

struct Sample {
    std::shared_ptr<const KestrixTest::CorpusMessage> text;
    bool isSpam;
};

std::vector<Sample> loadFolder(const std::filesystem::path& folder, bool isSpam) {
    std::vector<Sample> out;
    for (const auto& file : KestrixCorpus::messageFiles(folder)) {
        auto text = KestrixTest::CorpusMessage::load(file);
        (void)text->BodyFilteredText(); // parse now, outside the timed part
        out.push_back({std::move(text), isSpam});
    }
    return out;
}

// Ham and spam interleaved in proportion, as mail arrives; every fifth message is held out.
void split(const std::vector<Sample>& ham, const std::vector<Sample>& spam,
           std::vector<Sample>& train, std::vector<Sample>& test) {
    const std::size_t total = ham.size() + spam.size();
    std::size_t h = 0;
    std::size_t s = 0;
    for (std::size_t i = 0; i < total; ++i) {
        const bool takeSpam = h == ham.size() || (s < spam.size() && s * ham.size() < h * spam.size());
        const Sample& next = takeSpam ? spam[s++] : ham[h++];
        (i % 5 == 4 ? test : train).push_back(next);
    }
}

// Wall and CPU time: the machine may be shared, and CPU time shows the cost.
class Stopwatch {
public:
    [[nodiscard]] double wall() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - myStart).count();
    }
    [[nodiscard]] double cpu() const {
        return static_cast<double>(std::clock() - myCpuStart) / CLOCKS_PER_SEC;
    }
    void print(const char* label, std::size_t messages) const {
        std::printf("%-28s %6zu messages in %7.2f s (%.2f s CPU): %6.0f messages/s, %6.0f "
                    "messages/s CPU\n",
                    label, messages, wall(), cpu(), messages / wall(), messages / cpu());
    }

private:
    std::chrono::steady_clock::time_point myStart = std::chrono::steady_clock::now();
    std::clock_t myCpuStart = std::clock();
};

// The tokenizer alone, for comparison with learning and scoring.
void tokenizeAll(const std::vector<Sample>& samples) {
    const Stopwatch clock;
    for (const auto& sample : samples) {
        EmailTokenizer tokenizer(sample.text);
        while (!tokenizer.token().empty()) {
        }
    }
    clock.print("tokenize only", samples.size());
}

void learnAll(ClassifierModel& model, const std::vector<Sample>& samples, const char* label) {
    const Stopwatch clock;
    std::size_t tokens = 0;
    for (const auto& sample : samples) {
        BayesianMessageState state(sample.text);
        model.learn(state, sample.isSpam);
        tokens += state.clues().size();
    }
    clock.print(label, samples.size());
    std::printf("%-28s %.0f distinct tokens a message\n", "",
                static_cast<double>(tokens) / samples.size());
}

void scoreAll(ClassifierModel& model, const std::vector<Sample>& samples, const char* label) {
    const Stopwatch clock;
    std::size_t falsePositives = 0;
    std::size_t falseNegatives = 0;
    std::size_t borderline = 0;
    for (const auto& sample : samples) {
        BayesianMessageState state(sample.text);
        const int score = model.score(state).score;
        const bool saysSpam = score > 50;
        falsePositives += saysSpam && !sample.isSpam;
        falseNegatives += !saysSpam && sample.isSpam;
        borderline += score > 30 && score <= 70;
    }
    clock.print(label, samples.size());
    std::printf("%-28s accuracy %.2f%% (%zu good called spam, %zu spam called good, %zu with "
                "scores 31 to 70)\n",
                "", 100.0 * (samples.size() - falsePositives - falseNegatives) / samples.size(),
                falsePositives, falseNegatives, borderline);
}

ClassifierModelPtr openModel(const OVDatabasePtr& database) {
    DatabaseGlobals::removeAllTables();
    auto model = ClassifierModel::create(database);
    OVModelGlobals::setModel(ClassifierModelCore::kModelName, model);
    model->table()->setCacheMode(1);
    return model;
}

} // namespace

int main(int argc, char** argv) {
    const auto sourceTree = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
    const std::filesystem::path folder =
        argc > 1 ? std::filesystem::path(argv[1])
                 : KestrixCorpus::folder(sourceTree / "bench/data/spamassassin");
    const auto ham = loadFolder(folder / "ham", false);
    const auto spam = loadFolder(folder / "spam", true);
    if (ham.empty() || spam.empty()) {
        std::fprintf(stderr, "No corpus under %s (run bench/corpus/fetch-corpus)\n",
                     folder.c_str());
        return 1;
    }
    std::vector<Sample> train;
    std::vector<Sample> test;
    split(ham, spam, train, test);
    std::printf("%zu good and %zu spam messages from %s\n", ham.size(), spam.size(),
                folder.c_str());

    QTemporaryDir dir;
    CoreModels::setDatabase(OVSQLiteDatabase::open(dir.filePath("Kestrix Settings.db")));
    CoreModels::setupCoreModels();
    const QString bayesFile = dir.filePath(ClassifierModelCore::kDatabaseFile);
    const OVDatabasePtr bayes = OVSQLiteDatabase::open(bayesFile);

    tokenizeAll(test);
    ClassifierModelPtr model = openModel(bayes);
    learnAll(*model, train, "learn (4 of 5)");
    model = openModel(bayes); // an empty cache: every token costs a query
    scoreAll(*model, test, "score held out, cold cache");
    scoreAll(*model, test, "score held out, warm cache");
    learnAll(*model, test, "learn the rest");
    model = openModel(bayes);
    scoreAll(*model, train, "score trained, cold cache");

    std::printf("token table: %lld tokens, nham %lld, nspam %lld, file and log %.1f MB\n",
                static_cast<long long>(model->table()->tokenCount()),
                static_cast<long long>(model->nham()), static_cast<long long>(model->nspam()),
                (QFileInfo(bayesFile).size() + QFileInfo(bayesFile + "-wal").size()) / 1e6);
    return 0;
}
