#include "tools/trainer.h"

#include "core/exceptions.h"
#include "core/log.h"
#include "filter/bayesianhandler.h"
#include "filter/filteringqueue.h"

Trainer::Trainer() : myDatabase(classifierModel().database()), myBatch(classifierModel()) {}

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
        myTransaction.emplace(*myDatabase);
    FilteringObjects::filterer().Train(item, isSpam);
    if (++myPending >= kBatchSize)
        commit();
}

void Trainer::commit() {
    myPending = 0;
    if (!myTransaction)
        return;
    myBatch.commit();
    myTransaction->commit();
    myTransaction.reset();
}

ClassifierModel& Trainer::classifierModel() {
    auto* handler = dynamic_cast<BayesianHandler*>(
        FilteringObjects::filterer().handler(BayesianHandler::kName));
    if (!handler || !handler->model())
        throw OVException("The Bayesian classifier could not be loaded (see the log).");
    return *handler->model();
}
