// Tools layer: all training that kestrix-filter does goes through one Trainer, which trains a
// message the way the pipeline does (FilterManager::Train) inside one training batch of the
// classifier: counts gather in memory and each changed token is written once per kBatchSize
// messages, as increments, so that the agent may train the same file meanwhile. Each batch runs in
// one transaction of the Bayesian database, so that its many token look-ups read one snapshot
// without taking the file's locks again for every query, and no other program writes tokens between
// the look-ups and the batch's writes. What was trained is written when the trainer ends, also when
// the run ends early.
//
// A run of many messages against a small token table reads the whole table in its first
// transaction (ClassifierModelCore::preloadAllTokens), so that a token the cache lacks is known
// to be new without a query. Between two batches the file is free for other programs; when one
// of them changed it meanwhile (SQLite's data version tells), the cache no longer claims every
// token and the look-ups query again.
//
// Used by one thread (the thread that made it).
#pragma once

#include "filter/classifier.h"
#include "filter/filteringmessage.h"
#include "persistence/database.h"

#include <cstddef>
#include <cstdint>
#include <optional>

class Trainer {
public:
    static constexpr std::size_t kBatchSize = 1000;
    // Distinct tokens a message looks up, about: preloading pays when the run looks up at least
    // as many tokens as the table holds.
    static constexpr std::int64_t kTokensPerMessage = 100;
    // Pages of 4 KB that the write-ahead log of the Bayesian database may hold before they are
    // copied into the file, for this connection.
    static constexpr int kCheckpointPages = 16384;

    // For a run of about this many messages (0: unknown, nothing is preloaded).
    explicit Trainer(std::size_t messages = 0);
    ~Trainer();
    Trainer(const Trainer&) = delete;
    Trainer& operator=(const Trainer&) = delete;

    // The model of the program's "Bayesian Corpus" handler; raises when it did not load.
    [[nodiscard]] static ClassifierModel& classifierModel();

    // Trains the message as spam or as good; raises what the training raises.
    void train(FilteringMessage& item, bool isSpam);

private:
    void begin();
    void commit();
    // SQLite's count of changes that other connections committed to the file.
    [[nodiscard]] std::int64_t dataVersion();

    OVDatabasePtr myDatabase;
    ClassifierTrainingBatch myBatch;
    std::optional<OVTransaction> myTransaction;
    std::size_t myPending = 0;
    bool myPreload = false;
    std::int64_t myVersion = 0; // dataVersion() when the last batch was committed
};
