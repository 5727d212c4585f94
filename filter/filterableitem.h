// Filter layer: what the filter handlers see of a message while it is filtered. The queue item
// that carries a message through the pipeline implements it; tests implement it with fixtures.
#pragma once

#include "filter/filterresult.h"
#include "model/messagetext.h"

#include <memory>
#include <string>

class FilterableItem {
public:
    virtual ~FilterableItem() = default;

    virtual void filter() = 0;
    // The next token of the message's token stream (read once, replayed after); "" at the end.
    [[nodiscard]] virtual std::string token() = 0;
    // Loads the classifier's clues and answers the upper index of the list (count - 1).
    [[nodiscard]] virtual int totalClues(bool sort) = 0;
    virtual void train(bool isSpam) = 0;
    // The message itself; none when its record is gone.
    [[nodiscard]] virtual std::shared_ptr<const MessageText> message() const = 0;
    virtual void addResult(const FilterResult& result) = 0;
    virtual void correct(bool isSpam) = 0;
    // Set by a sender handler that recognised the sender.
    virtual void setSenderRecognized(bool recognized) = 0;
    // Whether an earlier handler recognised the sender (the address book then stays silent).
    // The pipeline's item answers its flag; an item that keeps none has recognised nobody.
    [[nodiscard]] virtual bool senderRecognized() const { return false; }
};
