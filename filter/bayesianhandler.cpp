/*
 * Implements BayesianHandler on top of ClassifierModel. LoadEvent builds the model on the Bayesian
 * database, registers it globally and, when preloading is on, queues a TokenLoaderTask that shares
 * the model pointer. Scoring, training and correcting all reach the model through requireModel,
 * which throws while no model is loaded. Errors from scoring and correcting are logged here
 * instead of thrown. Training passes a missing model's error on, and the model logs its own
 * training errors.
 */
#include "filter/bayesianhandler.h"

#include "core/benchmarking.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "model/coremodels.h"

namespace {

// Process-wide switches shared by every handler. LoadEvent reads them once, so a change through
// setLoadOptions affects only loads that start after it. They are atomic so they can be set from
// any thread.
std::atomic<bool> preloadsRecentTokens{true};
std::atomic<bool> checksDatabase{true};

} // namespace

// With load false the model stays null, so every event but FilterEvent fails in requireModel until
// Load runs.
BayesianHandler::BayesianHandler(bool load) : FilterHandler(kName, 0) {
    if (load)
        Load();
}

BayesianHandler::~BayesianHandler() {
    if (myLoadQueue)
        myLoadQueue->Stop();
}

// With no queue (preloading off, or nothing loaded yet) there is nothing to wait for, so the
// answer is true at once.
bool BayesianHandler::waitForPreloading(std::chrono::milliseconds timeout) {
    return !myLoadQueue || myLoadQueue->wait(timeout);
}

void BayesianHandler::LoadEvent() {
    myModel = ClassifierModel::create(CoreModels::bayesianDatabase(), checksDatabase);
    OVModelGlobals::setModel(ClassifierModelCore::kModelName, myModel);
    if (!preloadsRecentTokens)
        return;
    // The queue exists only when preloading is on, which is why the destructor and
    // waitForPreloading check it for null.
    myLoadQueue = std::make_unique<KXQueue>("TokenCachingThread");
    myLoadQueue->Add(std::make_shared<TokenLoaderTask>(myModel));
}

void BayesianHandler::setLoadOptions(LoadOptions options) noexcept {
    preloadsRecentTokens = options.preloadRecentTokens;
    checksDatabase = options.checkDatabase;
}

ClassifierModel& BayesianHandler::requireModel() const {
    if (!myModel)
        throw OVNilObjectError("The Bayesian classifier is not loaded.");
    return *myModel;
}

// An item without a BayesianItem gets no score. The error is logged rather than thrown, so the
// pipeline goes on with its other handlers.
void BayesianHandler::FilterEvent(FilterableItem& /*item*/) {
    OVLog::process(std::make_exception_ptr(
                       OVNilObjectError("The message carries no Bayesian classifier state.")),
                   "BayesianHandler.Filter", true);
}

// Scoring errors, including a model that is not loaded, are logged, and the item is left without a
// Bayesian result.
void BayesianHandler::ScoreEvent(FilterableItem& item, BayesianItem& bayesian) {
    try {
        const auto start = std::chrono::steady_clock::now();
        requireModel().chi2_spamprob(item, bayesian);
        if (!OVLog::debugMode())
            return;
        // The time is only reported in debug mode. A missing message shows an empty subject.
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        const auto message = item.message();
        OVLog::AddDebugEntry("Bayesian filter took about " +
                             Benchmarking::secondsText(elapsed.count()) + " seconds on '" +
                             (message ? message->Subject() : "") + "'");
    } catch (...) {
        OVLog::process(std::current_exception(), "BayesianHandler.Filter", true);
    }
}

// Only a missing model escapes to the caller; learn logs its own failures.
void BayesianHandler::TrainEvent(BayesianItem& item, bool isSpam) {
    requireModel().learn(item.bayesianState(), isSpam);
}

void BayesianHandler::CorrectEvent(BayesianItem& item, bool isSpam) {
    try {
        requireModel().unlearn(item, isSpam);
    } catch (...) {
        OVLog::process(std::current_exception(), "BayesianHandler.correct", true);
    }
}
