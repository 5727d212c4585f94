// Filter layer: the Bayesian classifier as one of the pipeline's filter handlers. Loading it
// opens the token store on the Bayesian database of the shared model set-up, registers the
// model "classifier" and starts preloading recent tokens on the "TokenCachingThread" queue.
//
// It scores, trains and corrects through the classifier's view of the message (a BayesianItem)
// that the pipeline hands over with the item; an item given without one is refused with an
// error.
#pragma once

#include "core/queuethread.h"
#include "filter/classifier.h"
#include "filter/filterhandler.h"

#include <atomic>
#include <chrono>
#include <memory>

class BayesianHandler : public FilterHandler {
public:
    static constexpr const char* kName = "Bayesian Corpus";

    explicit BayesianHandler(bool load = true);
    // Stops the preloading and waits for its thread.
    ~BayesianHandler() override;

    [[nodiscard]] const ClassifierModelPtr& model() const noexcept { return myModel; }
    // Waits until the preloading has ended; false when the time-out came first.
    bool waitForPreloading(std::chrono::milliseconds timeout);

    // What handlers loaded from now on do besides opening the token store (both on by
    // default). A short run that looks its tokens up itself turns the preloading off: its query
    // sorts the whole token table and holds the database while the run wants it. The start-up
    // check reads the whole table twice; a program that judges one message per run leaves it
    // to the agent, which runs it at every start.
    struct LoadOptions {
        bool preloadRecentTokens = true;
        bool checkDatabase = true;
    };
    static void setLoadOptions(LoadOptions options) noexcept;

protected:
    void LoadEvent() override;
    void FilterEvent(FilterableItem& item) override;
    void ScoreEvent(FilterableItem& item, BayesianItem& bayesian) override;
    void TrainEvent(BayesianItem& item, bool isSpam) override;
    void CorrectEvent(BayesianItem& item, bool isSpam) override;

private:
    [[nodiscard]] ClassifierModel& requireModel() const;

    ClassifierModelPtr myModel;
    std::unique_ptr<KXQueue> myLoadQueue;
};
