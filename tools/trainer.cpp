#include "tools/trainer.h"

#include "core/exceptions.h"
#include "filter/bayesianhandler.h"
#include "filter/filteringqueue.h"

Trainer::Trainer() : myBatch(classifierModel()) {}

void Trainer::train(FilteringMessage& item, bool isSpam) {
    FilteringObjects::filterer().Train(item, isSpam);
    if (++myPending < kBatchSize)
        return;
    myPending = 0;
    myBatch.commit();
}

ClassifierModel& Trainer::classifierModel() {
    auto* handler = dynamic_cast<BayesianHandler*>(
        FilteringObjects::filterer().handler(BayesianHandler::kName));
    if (!handler || !handler->model())
        throw OVException("The Bayesian classifier could not be loaded (see the log).");
    return *handler->model();
}
