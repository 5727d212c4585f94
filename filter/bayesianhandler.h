// Filter layer: the Bayesian classifier as one of the pipeline's filter handlers. Loading it
// opens the token store on the Bayesian database of the shared model set-up, registers the
// model "classifier" and starts preloading recent tokens on the "TokenCachingThread" queue.
//
// The items it is given must also be BayesianItems (the classifier's state of the message);
// an item that is not is refused with an error.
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

    // Whether handlers loaded from now on preload recent tokens (on by default). A short run
    // that looks its tokens up itself turns it off: the preloading query sorts the whole token
    // table and holds the database while the run wants it.
    static void setPreloadsRecentTokens(bool preloads) noexcept;

protected:
    void LoadEvent() override;
    void FilterEvent(FilterableItem& item) override;
    void TrainEvent(FilterableItem& item, bool isSpam) override;
    void CorrectEvent(FilterableItem& item, bool isSpam) override;

private:
    [[nodiscard]] static BayesianItem& bayesianItem(FilterableItem& item);
    [[nodiscard]] ClassifierModel& requireModel() const;

    ClassifierModelPtr myModel;
    std::unique_ptr<KXQueue> myLoadQueue;
};
