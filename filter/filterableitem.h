// Filter layer: what the filter handlers see of a message while it is filtered - the message,
// the verdicts they leave on it and whether a sender handler recognised its sender. The queue
// item that carries a message through the pipeline implements it; tests implement it with
// fixtures. The classifier reads more of the message (its tokens, clues and status): the
// pipeline hands it that view explicitly, as a BayesianItem (filter/classifier.h).
#pragma once

#include "filter/filterresult.h"
#include "model/messagetext.h"

#include <memory>

class FilterableItem {
public:
    virtual ~FilterableItem() = default;

    // The message itself; none when its record is gone.
    [[nodiscard]] virtual std::shared_ptr<const MessageText> message() const = 0;
    virtual void addResult(const FilterResult& result) = 0;
    // Set by a sender handler that recognised the sender.
    virtual void setSenderRecognized(bool recognized) = 0;
    // Whether an earlier handler recognised the sender (the address book then stays silent).
    // The pipeline's item answers its flag; an item that keeps none has recognised nobody.
    [[nodiscard]] virtual bool senderRecognized() const { return false; }
    // The message's score so far: the override of a definite verdict, or else the Bayesian
    // score (0 without one). An item that keeps no score reads 0, which the remote filter
    // takes for decided.
    [[nodiscard]] virtual int finalScore() const { return 0; }
};
