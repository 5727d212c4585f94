#include "tools/trainer.h"

#include "core/exceptions.h"
#include "core/log.h"
#include "filter/bayesianhandler.h"
#include "filter/filteringqueue.h"

Trainer::Trainer(std::size_t messages)
    : myDatabase(classifierModel().database()), myBatch(classifierModel()) {
    // Batches rewrite many of the same pages: copying the write-ahead log into the file after
    // every batch (at the default 1,000 pages) would write them again each time. The log is
    // copied once it holds kCheckpointPages, and when the last connection closes.
    myDatabase->execute({"PRAGMA wal_autocheckpoint = " + std::to_string(kCheckpointPages), {}});
    const auto lookups = static_cast<std::int64_t>(messages) * kTokensPerMessage;
    myPreload = messages > 0 && !classifierModel().holdsEveryToken() &&
                classifierModel().table()->tokenCount() <= lookups;
}

Trainer::~Trainer() {
    try {
        commit();
    } catch (...) {
        // The batch's own destructor writes what is left, in a transaction of its own.
        OVLog::process(std::current_exception(), "Trainer.commit", false);
    }
}

void Trainer::train(FilteringMessage& item, bool isSpam) {
    if (!myTransaction)
        begin();
    FilteringObjects::filterer().Train(item, isSpam);
    if (++myPending >= kBatchSize)
        commit();
}

void Trainer::begin() {
    myTransaction.emplace(*myDatabase);
    ClassifierModel& model = classifierModel();
    if (model.holdsEveryToken() && dataVersion() != myVersion)
        model.stopHoldingEveryToken();
    if (!myPreload)
        return;
    myPreload = false;
    model.preloadAllTokens();
    myVersion = dataVersion();
}

void Trainer::commit() {
    myPending = 0;
    if (!myTransaction)
        return;
    try {
        myBatch.write();
        myVersion = dataVersion(); // our own commit leaves it as it is
        myTransaction->commit();
    } catch (...) {
        // Rolled back: the batch keeps its counts for the next try.
        myTransaction.reset();
        myBatch.notCommitted();
        throw;
    }
    myTransaction.reset();
    myBatch.confirm();
}

std::int64_t Trainer::dataVersion() {
    const OVRecordSet row = myDatabase->select({"PRAGMA data_version", {}});
    return row.eof() ? 0 : row.field("data_version").toInt64();
}

ClassifierModel& Trainer::classifierModel() {
    auto* handler = dynamic_cast<BayesianHandler*>(
        FilteringObjects::filterer().handler(BayesianHandler::kName));
    if (!handler || !handler->model())
        throw OVException("The Bayesian classifier could not be loaded (see the log).");
    return *handler->model();
}
