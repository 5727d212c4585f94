/*
 * Runs every rule of the rules model against each message. It wraps the item so that all rules
 * share one RuleMessageCache built over its message, while verdicts and the sender flag pass
 * straight through to the real item.
 */
#include "filter/rulehandler.h"

#include "filter/rules.h"
#include "filter/rulesmessage.h"

namespace {

// The item as the rules see it: the parts of its message are read once for all the rules.
class RuleItem final : public FilterableItem {
public:
    // An item without a message leaves myMessage null, which the rules then see as having no
    // message.
    explicit RuleItem(FilterableItem& item) : myItem(item) {
        if (auto message = item.message())
            myMessage = std::make_shared<RuleMessageCache>(std::move(message));
    }

    std::shared_ptr<const MessageText> message() const override { return myMessage; }
    void addResult(const FilterResult& result) override { myItem.addResult(result); }
    void setSenderRecognized(bool recognized) override { myItem.setSenderRecognized(recognized); }
    bool senderRecognized() const override { return myItem.senderRecognized(); }

private:
    // The wrapper lives only for one FilterEvent call, so a reference to the real item suffices.
    FilterableItem& myItem;
    std::shared_ptr<const MessageText> myMessage;
};

} // namespace

RuleHandler::RuleHandler() : FilterHandler(RuleFilterCore::kHandlerName, 0) {
    Load();
}

void RuleHandler::LoadEvent() {
    // Replaces the held model and reloads all of its values.
    myRules = RuleModels::rulesModel();
    myRules->loadAllValues();
}

void RuleHandler::FilterEvent(FilterableItem& item) {
    RuleItem seen(item);
    // Rules run in the model's data order; a value that is not a RuleFilterCore is skipped.
    for (const auto& [key, value] : myRules->data()) {
        if (const auto rule = value.toObject<RuleFilterCore>())
            rule->Apply(seen);
    }
}
