// Tools layer: all training that kestrix-filter does goes through one Trainer, which trains a
// message the way the pipeline does (FilterManager::Train) inside one training batch of the
// classifier: counts gather in memory and each changed token is written once per kBatchSize
// messages. Each batch runs in one transaction of the Bayesian database, so that its many token
// look-ups read one snapshot without taking the file's locks again for every query, and no
// other program writes tokens between the look-ups and the batch's writes. What was trained is
// written when the trainer ends, also when the run ends early.
//
// Used by one thread (the thread that made it).
#pragma once

#include "filter/classifier.h"
#include "filter/filteringmessage.h"
#include "persistence/database.h"

#include <cstddef>
#include <optional>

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
    ClassifierTrainingBatch myBatch;
    std::optional<OVTransaction> myTransaction;
    std::size_t myPending = 0;
};
