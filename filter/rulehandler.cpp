#include "filter/rulehandler.h"

#include "filter/rules.h"

RuleHandler::RuleHandler() : FilterHandler(RuleFilterCore::kHandlerName, 0) {
    Load();
}

void RuleHandler::LoadEvent() {
    myRules = RuleModels::rulesModel();
    myRules->loadAllValues();
}

void RuleHandler::FilterEvent(FilterableItem& item) {
    for (const auto& [key, value] : myRules->data()) {
        if (const auto rule = value.toObject<RuleFilterCore>())
            rule->Apply(item);
    }
}
