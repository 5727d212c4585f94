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
//
// A token record keeps its columns in plain members rather than in the generic record's
// dictionary: the cache may hold every token of the table, and scoring reads each clue's
// counts many times while sorting.
#pragma once

#include "core/date.h"
#include "core/queueitem.h"
#include "filter/tokencache.h"
#include "persistence/model.h"
#include "persistence/tableio.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

class ClassifierDataTable;
class ClassifierModelCore;

// Robinson's smoothing of a token's probability: towards the prior, as strongly as that many
// messages would pull it.
struct TokenSmoothing {
    double strength = 0.45;
    double prior = 0.5;
};

class ClassifierDataRecord : public OVRecordIO {
public:
    // lastseenSeconds() of a stored record whose date has not been read: the row's value holds.
    static constexpr std::int64_t kDateInRow = std::numeric_limits<std::int64_t>::min();

    // Columns changed in memory by a training batch and not yet written.
    enum Change : std::uint8_t { SpamChanged = 1, HamChanged = 2, SeenChanged = 4 };

    // A new record: no row yet, counts 0, last seen now.
    explicit ClassifierDataRecord(OVTablePtr table);
    // The record of a stored row whose columns are at hand; the date is read when asked for.
    ClassifierDataRecord(OVTablePtr table, std::int64_t id, std::string token, std::int64_t spam,
                         std::int64_t ham);

    [[nodiscard]] const std::string& token() const noexcept { return myToken; }
    [[nodiscard]] std::int64_t spamcount() const noexcept { return mySpam.load(kRelaxed); }
    [[nodiscard]] std::int64_t hamcount() const noexcept { return myHam.load(kRelaxed); }
    [[nodiscard]] OVDate lastseen() const;
    // Seconds since the epoch, or kDateInRow.
    [[nodiscard]] std::int64_t lastseenSeconds() const noexcept { return mySeen.load(kRelaxed); }
    // Raises when the record is in the model's cache, where the token is its key.
    void setToken(std::string_view token);
    void setSpamcount(std::int64_t count) noexcept { mySpam.store(count, kRelaxed); }
    void setHamcount(std::int64_t count) noexcept { myHam.store(count, kRelaxed); }
    void setLastseen(const OVDate& date) noexcept { setLastseenSeconds(date.totalSeconds()); }
    void setLastseenSeconds(std::int64_t seconds) noexcept { mySeen.store(seconds, kRelaxed); }
    // Sets the counts (and the date, when given) in memory only, for a caller that writes them
    // to the row with its own statement.
    void assignCounts(std::int64_t spam, std::int64_t ham, const OVDate* lastseen = nullptr);

    [[nodiscard]] std::uint8_t pendingChanges() const noexcept { return myChanges.load(); }
    void addPendingChanges(std::uint8_t changes) noexcept { myChanges.fetch_or(changes); }
    void clearPendingChanges() noexcept { myChanges.store(0); }
    // After the transaction that wrote the record has committed: the row's id, nothing pending.
    void markWritten(std::int64_t id) noexcept {
        setId(id);
        clearPendingChanges();
    }
    [[nodiscard]] bool isCached() const noexcept { return myCached.load(); }

    // The generic record interface, answered from the members above.
    [[nodiscard]] OVVariant field(std::string_view name) override;
    void setField(std::string_view name, OVVariant value) override;
    [[nodiscard]] OVDictionary values() const override;
    [[nodiscard]] std::int64_t id() override { return myId.load(kRelaxed); }
    [[nodiscard]] bool exists() override { return id() >= 0; }
    void initExisting(const OVDictionary& values) override;
    void reload() override;
    // Writes every column (INSERT or UPDATE), caches a new record as the table's cache mode
    // says, and announces "RecordAdded" or "RecordChanged".
    void save() override;
    void deleteRecord() override;

    // The token's spam probability, smoothed (by default towards one half, strength 0.45).
    // Raises the corpus counts in the settings when the token was seen in more messages than
    // were trained, but computes with the counts it was given.
    [[nodiscard]] double probability(std::int64_t nham, std::int64_t nspam,
                                     const TokenSmoothing& smoothing = {});
    [[nodiscard]] double distance(std::int64_t nham, std::int64_t nspam);

    [[nodiscard]] static std::int64_t get_corpus_ham();
    [[nodiscard]] static std::int64_t get_corpus_spam();
    // Raises "nham" and "nspam" to the largest hamcount and spamcount in the table.
    void repairHamSpamCount();

protected:
    void setDefaultValues() override;

private:
    friend class ClassifierModelCore;
    friend class ClassifierDataTable;
    static constexpr auto kRelaxed = std::memory_order_relaxed;

    [[nodiscard]] std::shared_ptr<ClassifierDataTable> tokenTable() const;
    void setId(std::int64_t id) noexcept { myId.store(id, kRelaxed); }

    // The token is fixed once the record is cached (the cache's key is a view of it), so it
    // is read without a lock; the counts are atomics because any thread may read a cached
    // record while the training thread changes it.
    std::string myToken;
    std::atomic<std::int64_t> myId{-1};
    std::atomic<std::int64_t> mySpam{0};
    std::atomic<std::int64_t> myHam{0};
    std::atomic<std::int64_t> mySeen{kDateInRow};
    std::atomic<std::uint8_t> myChanges{0};
    std::atomic<bool> myCached{false};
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
    // The model's cache is emptied afterwards.
    std::int64_t prune();
    [[nodiscard]] std::int64_t tokenCount();

    // The stored record of the token (not cached), or null when the table lacks it.
    [[nodiscard]] ClassifierDataRecordPtr storedRecord(std::string_view token);
    // At most `limit` stored records with an id above `afterId`, by rising id.
    [[nodiscard]] std::vector<ClassifierDataRecordPtr> storedRecords(std::int64_t afterId,
                                                                     std::size_t limit);
    // The largest id of the table; a new row gets the next one.
    [[nodiscard]] std::int64_t largestId();
    [[nodiscard]] static const std::string& insertStatement();
    static void insertValues(const ClassifierDataRecord& record, std::int64_t id,
                             const std::string& lastseen, std::vector<OVVariant>& values);
    // Training's writes add increments to the counts (no count below 0) and answer the row's
    // id, spamcount and hamcount afterwards. With `seen` they set lastseen too.
    // The row of a token - with byId, only when it still has that id: bound spam increment,
    // ham increment, [lastseen,] [id,] token. No row comes back when there is none (another
    // program pruned it).
    [[nodiscard]] static const std::string& incrementStatement(bool seen, bool byId);

protected:
    [[nodiscard]] std::shared_ptr<OVRecord> getNewRecordEvent() override;
    [[nodiscard]] std::shared_ptr<OVRecord> getRecordEvent(std::int64_t id) override;
    void RecordSaved(const std::shared_ptr<OVRecord>& record) override;
    void onTableCreation() override;
    // Records are cached by token in the model's own map, never by id in its dictionary.
    [[nodiscard]] bool dontCache(const OVRecordPtr& /*record*/) const override { return true; }

private:
    [[nodiscard]] ClassifierDataRecordPtr recordOfRow(const OVRecordSet& row);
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
    // record with counts 0, which is cached once training counts it. Once every token is
    // cached (preloadAllTokens), a token the cache lacks is new and costs no query.
    [[nodiscard]] ClassifierDataRecordPtr GetRecordFor(std::string_view token);
    // Caches the record under its token unless a record of that token is cached already;
    // answers the record that the cache holds afterwards.
    ClassifierDataRecordPtr cacheRecord(const ClassifierDataRecordPtr& record);
    // Takes the record out of the cache, if it is the one cached for its token.
    void uncacheRecord(const ClassifierDataRecordPtr& record);
    [[nodiscard]] bool isCachedToken(std::string_view token) const;
    [[nodiscard]] std::size_t cachedTokenCount() const;

    // Caches every stored token, for scoring or training many messages: from then on a token
    // that the cache lacks is known to be new and costs no query. Costs about 400 bytes a
    // token (some 60 MB for 150,000 tokens), kept for the life of the model. A token that
    // another program adds meanwhile is taken for new and scored without its counts; training
    // it still adds to the other program's row.
    void preloadAllTokens();
    [[nodiscard]] bool holdsEveryToken() const noexcept { return myHoldsEveryToken; }
    // Goes back to looking up the tokens that the cache lacks, for a caller that learned that
    // another program may have added tokens since preloadAllTokens.
    void stopHoldingEveryToken() noexcept { myHoldsEveryToken = false; }
    // Empties the cache, after its records may have lost their rows (a prune). Records that a
    // training batch holds keep their pending counts and are written all the same.
    void forgetCachedTokens();

    // The corpus counts: a cached copy of the settings "nham" and "nspam".
    [[nodiscard]] std::int64_t nham();
    [[nodiscard]] std::int64_t nspam();
    void setNham(std::int64_t value);
    void setNspam(std::int64_t value);
    // Forgets the cached copies, so that the next read takes the settings' values.
    void forgetCorpusCounts() noexcept;
    // Adds the increments to "nham" and "nspam" in the settings (no count below 0), in one
    // transaction of the settings database, and takes the values the file then holds - which
    // include what another program added meanwhile.
    void addToCorpusCounts(std::int64_t hamIncrement, std::int64_t spamIncrement);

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
    // Sets the cached corpus counts without writing the settings; for a caller that writes
    // them later.
    void holdCorpusCounts(std::int64_t nham, std::int64_t nspam) noexcept;
    // Binds the table (created with its indexes when the file lacks it) and sets save mode 1.
    void open(const OVDatabasePtr& database);

private:
    [[nodiscard]] ClassifierDataRecordPtr cachedRecord(std::string_view token) const;
    [[nodiscard]] std::int64_t corpusCount(std::atomic<std::int64_t>& copy, const char* key);
    void setCorpusCount(std::atomic<std::int64_t>& copy, const char* key, std::int64_t value);
    [[nodiscard]] static std::int64_t addToSetting(OVDatabase& database, const char* key,
                                                   std::int64_t increment);

    ClassifierDataTablePtr myTable;
    std::atomic<bool> myLoading{false};
    std::atomic<bool> myHoldsEveryToken{false};
    std::atomic<std::int64_t> mynham{-1};
    std::atomic<std::int64_t> mynspam{-1};
    mutable std::shared_mutex myCacheLock; // guards myCache only
    // Keyed by the cached record's own token, which is fixed while it is cached.
    TokenCache myCache;
};
using ClassifierModelCorePtr = std::shared_ptr<ClassifierModelCore>;

// The token preloader's one job, run on the "TokenCachingThread" queue.
class TokenLoaderTask : public QueuableItem {
public:
    explicit TokenLoaderTask(std::weak_ptr<ClassifierModelCore> model)
        : myModel(std::move(model)) {}

    void processInQueue() override;
    [[nodiscard]] std::string itemDescription() const override { return {}; }
    // The queue's own stop request ends the loading at its next record.
    void stop() override {}
    static void loadSomeValues(ClassifierModelCore& model) { model.loadSomeValues(); }

private:
    std::weak_ptr<ClassifierModelCore> myModel;
};
