// Filter layer: the base of the filter handlers (senders, rules, Bayesian, address book, remote
// filter). The pipeline runs every handler on every message in a fixed order; a handler answers
// only the events it implements and ignores the others.
#pragma once

#include "filter/filterableitem.h"

#include <string>

class BayesianItem;

class FilterHandler {
public:
    virtual ~FilterHandler() = default;
    FilterHandler(const FilterHandler&) = delete;
    FilterHandler& operator=(const FilterHandler&) = delete;

    [[nodiscard]] const std::string& Name() const noexcept { return myName; }
    [[nodiscard]] int Cost() const noexcept { return myCost; }

    void Load() { LoadEvent(); }
    void Filter(FilterableItem& item) { FilterEvent(item); }
    // The pipeline's run: the item, and the classifier's view of the same message.
    void Filter(FilterableItem& item, BayesianItem& bayesian) { ScoreEvent(item, bayesian); }
    // Training and correcting concern the classifier alone, so they get its view only.
    void Train(BayesianItem& item, bool isSpam) { TrainEvent(item, isSpam); }
    void Correct(BayesianItem& item, bool isSpam) { CorrectEvent(item, isSpam); }
    // Updates from the maker's service arrive as XML; no handler takes them here.
    void Update() {}

protected:
    explicit FilterHandler(std::string name, int cost = 0)
        : myName(std::move(name)), myCost(cost) {}

    // A subclass loads in its own constructor (calling Load()), once it is whole.
    virtual void LoadEvent() {}
    virtual void FilterEvent(FilterableItem& /*item*/) {}
    // The filter event with the classifier's view of the message; a handler that does not
    // read it answers FilterEvent.
    virtual void ScoreEvent(FilterableItem& item, BayesianItem& /*bayesian*/) { FilterEvent(item); }
    virtual void TrainEvent(BayesianItem& /*item*/, bool /*isSpam*/) {}
    virtual void CorrectEvent(BayesianItem& /*item*/, bool /*isSpam*/) {}

private:
    std::string myName;
    int myCost;
};
