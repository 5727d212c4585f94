// Filter layer: the user's rule filters. A rule has one or more conditions, a match type (all or
// any) and an action (good or spam); a rule that matches a message leaves one verdict on it with
// the rule's fixed score. Rules live in the table "RuleFilters", their conditions in
// "RuleFields", both in the core database, behind the models "RulesModel" and
// "RuleFieldsModel".
//
// Each rule keeps its conditions in memory: they are read with the rule when the model loads
// it, so filtering a message runs no query. Each condition keeps its prepared comparison (the
// folded text, the compiled expression) until its text or operator changes.
#pragma once

#include "filter/rulesfilterrecord.h"
#include "filter/rulesmatch.h"
#include "model/messagetext.h"
#include "persistence/model.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The parts of a message that a condition can test, as stored in "comparisonfield".
namespace RuleComparisonField {
enum : int {
    AnyHeader = 1,
    AttachmentName = 2,
    BodyHTML = 3,
    RawBody = 4,
    BodyText = 5,
    CC = 6,
    From = 7,
    FromOrReplyTo = 8,
    AnyPart = 9,
    ReplyTo = 11,
    Subject = 12,
    To = 13,
    ToOrCC = 14,
    AnyURL = 15,
};
} // namespace RuleComparisonField

namespace RuleMatchType {
enum : int { All = 1, Any = 2 };
} // namespace RuleMatchType

// What a match means; setting the action also sets the rule's score.
namespace RuleAction {
enum : int { Good = 2, Spam = 4 };
} // namespace RuleAction

// One condition of a rule: a row of "RuleFields".
class RuleField : public OVRecordIO {
public:
    using OVRecordIO::OVRecordIO;

    [[nodiscard]] int ComparisonField() { return field("comparisonfield").toInt(); }
    void setComparisonField(int comparisonField) { setField("comparisonfield", comparisonField); }
    [[nodiscard]] std::string Comparison() { return field("comparison").toString(); }
    void setComparison(std::string_view comparison) {
        setField("comparison", std::string(comparison));
    }
    [[nodiscard]] int Operator() { return field("operator").toInt(); }
    void setOperator(int op) { setField("operator", op); }
    // The record id of the rule the condition belongs to.
    [[nodiscard]] std::int64_t FilterID() { return field("FilterID").toInt64(); }
    void setFilterID(std::int64_t id) { setField("FilterID", id); }

    // The comparison prepared for the current text and operator; made again after an edit.
    [[nodiscard]] std::shared_ptr<const RuleMatcher> matcher();

protected:
    void setDefaultValues() override;

private:
    std::mutex myMatcherLock; // guards myMatcher
    std::shared_ptr<const RuleMatcher> myMatcher;
};
using RuleFieldPtr = std::shared_ptr<RuleField>;

class RuleFieldTable : public OVTableIO {
public:
    RuleFieldTable();

    // Reloads the condition, or forgets it when its row is gone, and reloads the conditions
    // of the loaded rules it belonged to before and belongs to now.
    void loadValue(const OVVariant& key) override;

protected:
    [[nodiscard]] std::shared_ptr<OVRecord> getNewRecordEvent() override;
    void onTableCreation() override;

private:
    [[nodiscard]] bool rowStored(const OVVariant& key);
    [[nodiscard]] RuleFieldPtr cachedCondition(const OVVariant& key) const;
};

class RuleFilterTable;

// A rule: a row of "RuleFilters" with its conditions.
class RuleFilterCore : public FilterRecord {
public:
    using FilterRecord::FilterRecord;

    // The handler name that the rules' verdicts carry.
    static constexpr const char* kHandlerName = "Rule Filters";

    // The table "RuleFilters", added to the core database when missing.
    [[nodiscard]] static std::shared_ptr<RuleFilterTable> GetTable();

    // 1 all conditions must match; 2 (or any other value) one suffices.
    [[nodiscard]] int MatchType() { return field("MatchType").toInt(); }
    void setMatchType(int matchType) { setField("MatchType", matchType); }
    [[nodiscard]] int Action() { return field("Action").toInt(); }
    // Sets the score too: 1 -> 1, 2 (good) -> 0, 3 -> 99, 4 (spam) -> 100; another action
    // keeps the score.
    void setAction(int action);

    // The conditions in list order, read from the table on first use.
    [[nodiscard]] std::vector<RuleFieldPtr> conditions();
    // A new condition with its defaults, added to the end of the list; stored by save().
    RuleFieldPtr newCondition();
    // Reads the rule's conditions from "RuleFields" again, replacing the list.
    void loadConditions();

    // Whether one of the message's values for the condition's field satisfies it. Raises an
    // OVException of level 5 for a field that has no meaning, and OVRegexError for an
    // expression that is invalid or runs into its match limit.
    [[nodiscard]] static bool applyField(const MessageText& message, RuleField& condition);

    // Stores the rule, then every condition that is new or changed, under the rule's id, in
    // one transaction.
    void save() override;
    // Deletes the rule's conditions, then the rule, in one transaction.
    void deleteRecord() override;

protected:
    void setDefaultValues() override;
    // Adds the rule's verdict to the message when its conditions match.
    void FilterEvent(FilterableItem& item) override;

private:
    [[nodiscard]] bool conditionsMatch(const MessageText& message);

    std::mutex myConditionsLock; // guards myConditions
    std::optional<std::vector<RuleFieldPtr>> myConditions;
};

// The rule record that the program makes; the desktop program opens it in its rule editor.
class RuleFilter : public RuleFilterCore {
public:
    using RuleFilterCore::RuleFilterCore;
    using Editor = std::function<void(const std::shared_ptr<RuleFilter>&)>;

    // The desktop program's rule editor; the agent has none, and edit() then does nothing.
    static void setEditor(Editor editor);

protected:
    void editMe() override;
};
using RuleFilterPtr = std::shared_ptr<RuleFilter>;

class RuleFilterTable : public FilterTable {
public:
    RuleFilterTable();

    // Loading a rule into the model reads its conditions with it.
    void loadAllValues() override;
    void loadValue(const OVVariant& key) override;

protected:
    [[nodiscard]] std::shared_ptr<OVRecord> getNewRecordEvent() override;
    void onTableCreation() override;
};

namespace RuleModels {

// The model "RulesModel" (the table "RuleFilters", save mode 2), made and registered on first
// request; both rule tables are added to the core database then when missing.
[[nodiscard]] OVModelPtr rulesModel();
// The model "RuleFieldsModel" (the table "RuleFields", save mode 2), made like rulesModel().
[[nodiscard]] OVModelPtr ruleFieldsModel();
[[nodiscard]] std::shared_ptr<RuleFieldTable> fieldsTable();

} // namespace RuleModels
