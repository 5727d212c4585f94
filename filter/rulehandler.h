// Filter layer: the handler that runs the user's rules on every message. Every enabled rule
// runs, in the order of the model "RulesModel"; each one that matches leaves its own verdict.
#pragma once

#include "filter/filterhandler.h"
#include "persistence/model.h"

class RuleHandler : public FilterHandler {
public:
    // Loads every rule with its conditions.
    RuleHandler();

protected:
    void LoadEvent() override;
    void FilterEvent(FilterableItem& item) override;

private:
    OVModelPtr myRules;
};
