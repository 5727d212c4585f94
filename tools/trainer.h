// Tools layer: all training that kestrix-filter does goes through one Trainer, which trains a
// message the way the pipeline does (FilterManager::Train) and batches the writes to the token
// store: a long run commits every kBatchSize messages instead of once per message. What was
// trained is committed when the trainer ends, also when the run ends early.
//
// Used by one thread (the thread that made it).
#pragma once

#include "filter/filteringmessage.h"
#include "persistence/database.h"

#include <cstddef>

class Trainer {
public:
    static constexpr std::size_t kBatchSize = 1000;

    Trainer();
    ~Trainer();
    Trainer(const Trainer&) = delete;
    Trainer& operator=(const Trainer&) = delete;

    // The model of the program's "Bayesian Corpus" handler; raises when it did not load.
    [[nodiscard]] static ClassifierModel& classifierModel();

    // Trains the message as spam or as good; raises what the training raises.
    void train(FilteringMessage& item, bool isSpam);

private:
    void commit();

    OVDatabasePtr myDatabase;
    bool myOpen = false;
    std::size_t myPending = 0;
};
