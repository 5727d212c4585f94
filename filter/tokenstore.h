// Filter layer: the Bayesian token store. One row per token in the table "classifier" of the
// file "Kestrix Bayesian.db" holds how many trained spam and good messages contained the token
// and when it was last trained; the corpus counts "nham" and "nspam" live in the settings.
//
// The record cache. Scoring a message looks up every distinct token it holds, so the model
// keeps the records it has met in a token -> record map. Tokens are compared exactly (byte for
// byte, as the table's unique column compares them), and the map is kept apart from the
// model's own case-blind value dictionary, where a token such as "123" could also be taken for
// a record id. The filtering thread and the token preloader both read and fill the map under
// myCacheLock; the first record cached for a token is the one everybody shares afterwards, so
// a count that training changed is never replaced by an older copy read from the file.
#pragma once

#include "core/date.h"
#include "core/queueitem.h"
#include "persistence/model.h"
#include "persistence/tableio.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

class ClassifierModelCore;

class ClassifierDataRecord : public OVRecordIO {
public:
    using OVRecordIO::OVRecordIO;

    [[nodiscard]] std::string token() { return field("token").toString(); }
    [[nodiscard]] std::int64_t spamcount() { return field("spamcount").toInt64(); }
    [[nodiscard]] std::int64_t hamcount() { return field("hamcount").toInt64(); }
    [[nodiscard]] OVDate lastseen() { return field("lastseen").toDate(); }
    void setToken(std::string_view token) { setField("token", std::string(token)); }
    void setSpamcount(std::int64_t count) { setField("spamcount", count); }
    void setHamcount(std::int64_t count) { setField("hamcount", count); }
    void setLastseen(const OVDate& date) { setField("lastseen", date); }
    // Sets the counts (and the date, when given) in memory only, for a caller that writes them
    // to the row with its own statement.
    void assignCounts(std::int64_t spam, std::int64_t ham, const OVDate* lastseen = nullptr);

    // The token's spam probability, smoothed towards one half (strength 0.45). Raises the
    // corpus counts in the settings when the token was seen in more messages than were
    // trained, but computes with the counts it was given.
    [[nodiscard]] double probability(std::int64_t nham, std::int64_t nspam);
    [[nodiscard]] double distance(std::int64_t nham, std::int64_t nspam);

    [[nodiscard]] static std::int64_t get_corpus_ham();
    [[nodiscard]] static std::int64_t get_corpus_spam();
    // Raises "nham" and "nspam" to the largest hamcount and spamcount in the table.
    void repairHamSpamCount();

protected:
    void setDefaultValues() override;
};
using ClassifierDataRecordPtr = std::shared_ptr<ClassifierDataRecord>;

class ClassifierDataTable : public OVTableIO {
public:
    static constexpr const char* kTableName = "classifier";

    ClassifierDataTable();

    // Whether an id occurs twice or a count is negative. An error while checking is logged and
    // answers false.
    [[nodiscard]] bool isCorrupted();
    // Drops duplicated ids, sets negative counts to 0 and compacts the file. Errors are logged.
    void repair();
    // Removes rare, balanced and stale tokens; answers how many went, or -1 when a step failed.
    std::int64_t prune();
    [[nodiscard]] std::int64_t tokenCount();

protected:
    [[nodiscard]] std::shared_ptr<OVRecord> getNewRecordEvent() override;
    void RecordSaved(const std::shared_ptr<OVRecord>& record) override;
    void onTableCreation() override;
    // Records are cached by token in the model's own map, never by id in its dictionary.
    [[nodiscard]] bool dontCache(const OVRecordPtr& /*record*/) const override { return true; }

private:
    std::int64_t pruneStep(std::string_view condition, std::int64_t secondsAgo,
                           std::string_view logText);
};
using ClassifierDataTablePtr = std::shared_ptr<ClassifierDataTable>;

class ClassifierModelCore : public OVModel {
public:
    static constexpr const char* kModelName = "classifier";
    static constexpr const char* kDatabaseFile = "Kestrix Bayesian.db";
    static constexpr int kMaximumPreloaded = 10000;

    ~ClassifierModelCore() override = default;

    // Opens "Kestrix Bayesian.db" in the agent's preferences folder and hands it to the shared
    // model set-up as the Bayesian database.
    static OVDatabasePtr openBayesianDatabase();

    // An integer key is a record id; any other key is a token (see GetRecordFor).
    [[nodiscard]] OVVariant value(const OVVariant& key) override;
    // Saves a given record first when the model is ready for the user, then stores the value.
    void setValue(const OVVariant& key, OVVariant value) override;
    void loadAllValues() override;

    // The cached record of the token, else the stored one (now cached), else a new unsaved
    // record with counts 0, which is cached once training saves it.
    [[nodiscard]] ClassifierDataRecordPtr GetRecordFor(std::string_view token);
    // Caches the record under its token unless a record of that token is cached already;
    // answers the record that the cache holds afterwards.
    ClassifierDataRecordPtr cacheRecord(const ClassifierDataRecordPtr& record);
    [[nodiscard]] bool isCachedToken(std::string_view token) const;
    [[nodiscard]] std::size_t cachedTokenCount() const;

    // The corpus counts: a cached copy of the settings "nham" and "nspam".
    [[nodiscard]] std::int64_t nham();
    [[nodiscard]] std::int64_t nspam();
    void setNham(std::int64_t value);
    void setNspam(std::int64_t value);
    // Forgets the cached copies, so that the next read takes the settings' values.
    void forgetCorpusCounts() noexcept;

    [[nodiscard]] ClassifierDataTablePtr table() const { return myTable; }
    [[nodiscard]] OVDatabasePtr database() const;

    // Corruption check and repair of the token table, with its log lines. Never raises.
    void checkDatabase();
    // Caches the tokens trained in the last four days with a count above 1, most recent first,
    // at most kMaximumPreloaded; pauses a millisecond after each. Ends early (OVThreadEnding)
    // when its thread is asked to stop.
    void loadSomeValues();
    // Whether loadSomeValues is running.
    [[nodiscard]] bool isLoading() const noexcept { return myLoading; }

protected:
    ClassifierModelCore();
    // Binds the table (created with its indexes when the file lacks it) and sets save mode 1.
    void open(const OVDatabasePtr& database);

private:
    [[nodiscard]] ClassifierDataRecordPtr cachedRecord(std::string_view token) const;
    [[nodiscard]] std::int64_t corpusCount(std::atomic<std::int64_t>& copy, const char* key);
    void setCorpusCount(std::atomic<std::int64_t>& copy, const char* key, std::int64_t value);

    ClassifierDataTablePtr myTable;
    std::atomic<bool> myLoading{false};
    std::atomic<std::int64_t> mynham{-1};
    std::atomic<std::int64_t> mynspam{-1};
    mutable std::shared_mutex myCacheLock; // guards myCache only
    std::unordered_map<std::string, ClassifierDataRecordPtr> myCache;
};
using ClassifierModelCorePtr = std::shared_ptr<ClassifierModelCore>;

// The token preloader's one job, run on the "TokenCachingThread" queue.
class TokenLoaderTask : public QueuableItem {
public:
    explicit TokenLoaderTask(std::weak_ptr<ClassifierModelCore> model) : myModel(std::move(model)) {}

    void processInQueue() override;
    [[nodiscard]] std::string itemDescription() const override { return {}; }
    // The queue's own stop request ends the loading at its next record.
    void stop() override {}
    static void loadSomeValues(ClassifierModelCore& model) { model.loadSomeValues(); }

private:
    std::weak_ptr<ClassifierModelCore> myModel;
};
