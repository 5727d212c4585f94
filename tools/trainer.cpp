#include "tools/trainer.h"

#include "core/log.h"
#include "filter/bayesianhandler.h"
#include "filter/filteringqueue.h"
#include "model/coremodels.h"

Trainer::Trainer() : myDatabase(CoreModels::bayesianDatabase()) {}

Trainer::~Trainer() {
    try {
        commit();
    } catch (...) {
        OVLog::process(std::current_exception(), "Trainer.commit", false);
    }
}

void Trainer::train(FilteringMessage& item, bool isSpam) {
    if (!myOpen) {
        myDatabase->beginTransaction();
        myOpen = true;
    }
    FilteringObjects::filterer().Train(item, isSpam);
    if (++myPending >= kBatchSize)
        commit();
}

void Trainer::commit() {
    if (!myOpen)
        return;
    myOpen = false;
    myPending = 0;
    myDatabase->commitTransaction();
}

ClassifierModel& Trainer::classifierModel() {
    auto* handler = dynamic_cast<BayesianHandler*>(
        FilteringObjects::filterer().handler(BayesianHandler::kName));
    if (!handler || !handler->model())
        throw OVException("The Bayesian classifier could not be loaded (see the log).");
    return *handler->model();
}
