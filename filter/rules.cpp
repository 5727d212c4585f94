/*
 * Implements rule records, their condition records, and the tables and models behind them. Each
 * rule caches its conditions as a list whose objects are also cached by the conditions model, and
 * the two tables' loadValue overrides keep them in step. Filtering walks that list, maps each
 * condition's field to message values and asks the condition's cached RuleMatcher whether any
 * value satisfies it. Saving and deleting a rule handle its conditions in the same transaction.
 * Tables and models are created and registered on first request.
 */
#include "filter/rules.h"

#include "core/exceptions.h"
#include "core/localize.h"
#include "core/log.h"
#include "model/coremodels.h"

#include <utility>

namespace {

// Used for a comparison field code that valuesOf has no case for, and flagged at developer level.
[[noreturn]] void raiseUnknownField() {
    OVException error("Specified a field for which we don't yet have filtering code.");
    error.setLevel(OVException::Developer);
    throw error;
}

// The values of the message that a condition on the field tests, in order.
std::vector<std::string> valuesOf(const MessageText& message, int comparisonField) {
    namespace Field = RuleComparisonField;
    // Combined fields give two values, so either one matching satisfies the condition, while
    // AnyPart joins headers and body into one string; any code outside the enum reaches the
    // default and raises.
    switch (comparisonField) {
    case Field::AnyPart:
        return {message.Headers() + message.Body()};
    case Field::Subject:
        return {message.Subject()};
    case Field::From:
        return {message.From()};
    case Field::ReplyTo:
        return {message.getHeaderField("Reply-To")};
    case Field::FromOrReplyTo:
        return {message.From(), message.getHeaderField("Reply-To")};
    case Field::To:
        return {message.To()};
    case Field::CC:
        return {message.getHeaderField("CC")};
    case Field::ToOrCC:
        return {message.To(), message.getHeaderField("CC")};
    case Field::AnyHeader:
        return {message.Headers()};
    case Field::BodyText:
        return {message.BodyFilteredText()};
    case Field::BodyHTML:
        return {message.BodyHTML()};
    case Field::RawBody:
        return {message.Body()};
    case Field::AttachmentName:
        // Attachment names and URLs give one value per item, and an empty list when there are
        // none.
        return message.Attachments();
    case Field::AnyURL:
        return message.URLs();
    default:
        raiseUnknownField();
    }
}

OVDatabase& databaseOf(const OVTable& table) {
    const OVDatabasePtr database = table.db();
    // Raises OVDatabaseException instead of dereferencing a null database.
    if (!database)
        throw OVDatabaseException("table " + table.tableName() +
                                  " is not registered with a database");
    return *database;
}

// The table registered under the name in the core database, registering `made` when none is.
template <typename Table>
std::shared_ptr<Table> filterTable(std::string_view name, std::shared_ptr<Table> made) {
    auto table = std::dynamic_pointer_cast<Table>(FilterGlobals::GetFilterTable(name, made));
    // Whatever is registered under the name may be of another class, and the cast turns that into
    // an error.
    if (!table)
        throw OVException("The table " + std::string(name) + " is registered as another kind");
    return table;
}

std::mutex& modelsLock() {
    // A function-local static, so the lock exists before its first caller needs it.
    static std::mutex lock;
    return lock;
}

OVModelPtr registeredModel(std::string_view name, const OVTableIOPtr& table) {
    // Lookup and registration happen as one step under the lock, so two callers asking at once
    // through here register a single model.
    std::lock_guard guard(modelsLock());
    if (OVModelPtr existing = OVModelGlobals::model(name))
        return existing;
    auto model = std::make_shared<OVModel>();
    model->setName(std::string(name));
    model->setSavemode(2);
    model->setIO(table);
    OVModelGlobals::setModel(name, model);
    return model;
}

struct EditorLink {
    std::mutex lock;
    RuleFilter::Editor editor;
};

EditorLink& editorLink() {
    // Shared by setEditor and editMe; it stays empty when no editor is set.
    static EditorLink link;
    return link;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Conditions

std::shared_ptr<const RuleMatcher> RuleField::matcher() {
    std::string comparison = Comparison();
    const int op = Operator();
    std::lock_guard guard(myMatcherLock);
    // Rebuilt only when the text or operator differs from the one the cached matcher was made
    // from, for example after setOperator; a caller still holding the old matcher keeps it alive
    // through its shared pointer.
    if (!myMatcher || myMatcher->op() != op || myMatcher->comparison() != comparison)
        myMatcher = std::make_shared<const RuleMatcher>(std::move(comparison), op);
    return myMatcher;
}

void RuleField::setDefaultValues() {
    setComparisonField(RuleComparisonField::AnyPart);
    setOperator(RuleOperator::Contains);
    setComparison("");
}

RuleFieldTable::RuleFieldTable() : OVTableIO("RuleFields", "FieldID") {
    addField("FilterID", "integer");
    addField("comparisonfield", "integer");
    addField("comparison", "varchar(255)");
    addField("operator", "integer");
    // Conditions are shared between this model and the rules' lists, so that reloading a
    // condition updates the rule that holds it.
    setCacheMode(1);
}

std::shared_ptr<OVRecord> RuleFieldTable::getNewRecordEvent() {
    return std::make_shared<RuleField>(shared_from_this());
}

void RuleFieldTable::loadValue(const OVVariant& key) {
    // The rules that held the condition before and hold it now read their lists again, so that
    // a condition that the other program added, moved or deleted counts at once.
    std::vector<std::int64_t> rules;
    // The owning rule is taken before the reload, because the reload may change FilterID; a
    // condition moved from rule 3 to rule 5 makes both 3 and 5 reload.
    if (const auto before = cachedCondition(key))
        rules.push_back(before->FilterID());
    const bool stored = rowStored(key);
    // A row that is gone is dropped from the cache instead of loaded, and then no owning rule is
    // looked up for it afterwards.
    if (stored)
        OVTableIO::loadValue(key);
    else
        removeCache(key);
    if (const auto after = stored ? cachedCondition(key) : nullptr)
        rules.push_back(after->FilterID());
    const OVModelPtr rulesModel = OVModelGlobals::model("RulesModel");
    for (const std::int64_t ruleId : rules) {
        // Only rules already in the model reload; a condition that did not move lists its rule
        // twice, so that rule reloads twice.
        if (!rulesModel || !rulesModel->isCached(ruleId))
            continue;
        if (const auto rule = rulesModel->value(ruleId).toObject<RuleFilterCore>())
            rule->loadConditions();
    }
}

bool RuleFieldTable::rowStored(const OVVariant& key) {
    const std::string sql = "select " + primaryKeyName() + " from " + tableName() + " where " +
                            primaryKeyName() + " = ?";
    // Asks the database, not the cache, so a row deleted elsewhere counts as gone.
    return !query(sql, {key}).eof();
}

RuleFieldPtr RuleFieldTable::cachedCondition(const OVVariant& key) const {
    const auto owner = model();
    if (!owner || !owner->isCached(key))
        return nullptr;
    return owner->value(key).toObject<RuleField>();
}

void RuleFieldTable::onTableCreation() {
    createIndex({primaryKeyName()});
    createIndex({"filterID"});
}

// ---------------------------------------------------------------------------------------------
// Rules

std::shared_ptr<RuleFilterTable> RuleFilterCore::GetTable() {
    return filterTable("RuleFilters", std::make_shared<RuleFilterTable>());
}

void RuleFilterCore::setAction(int action) {
    static constexpr std::pair<int, int> kScores[] = {{1, 1}, {2, 0}, {3, 99}, {4, 100}};
    setField("Action", action);
    for (const auto& [code, score] : kScores) {
        if (code == action)
            setScore(score);
    }
}

void RuleFilterCore::setDefaultValues() {
    setMatchType(RuleMatchType::Any);
    setEnabled(true);
    setFilterName(OVLocalized("RuleFilterCore.kUntitledRule", "Untitled Rule Filter"));
    // Set last, so setAction also sets the score to 0.
    setAction(RuleAction::Good);
}

std::vector<RuleFieldPtr> RuleFilterCore::conditions() {
    {
        std::lock_guard guard(myConditionsLock);
        // Checked under the lock, but loading happens outside it, because loadConditions takes the
        // same non-recursive mutex to store its result.
        if (myConditions)
            return *myConditions;
    }
    loadConditions();
    std::lock_guard guard(myConditionsLock);
    // Returns a copy, so callers iterate without the lock while the list may be replaced.
    return myConditions.value_or(std::vector<RuleFieldPtr>{});
}

RuleFieldPtr RuleFilterCore::newCondition() {
    (void)conditions(); // the stored conditions come first
    // The new condition is not stored and carries no rule id until save() sets its FilterID.
    auto condition =
        std::dynamic_pointer_cast<RuleField>(RuleModels::fieldsTable()->getNewRecord());
    std::lock_guard guard(myConditionsLock);
    myConditions->push_back(condition);
    return condition;
}

void RuleFilterCore::loadConditions() {
    std::vector<RuleFieldPtr> loaded;
    // A rule never stored (id below 0) gets an empty list without a query; rows come in primary
    // key order, which becomes the list order.
    if (const std::int64_t ruleId = id(); ruleId >= 0) {
        const auto table = RuleModels::fieldsTable();
        // Through the model, whose cache then holds the same condition objects as the list.
        for (OVRecordSet rows = RuleModels::ruleFieldsModel()->query(
                 "select * from " + table->tableName() + " where FilterID = ? order by " +
                     table->primaryKeyName(),
                 {ruleId});
             !rows.eof(); rows.moveNext()) {
            // A row whose record is not a RuleField is skipped.
            if (auto condition = std::dynamic_pointer_cast<RuleField>(
                    table->cacheRecord(rows.id(), rows.record())))
                loaded.push_back(std::move(condition));
        }
    }
    std::lock_guard guard(myConditionsLock);
    // The whole list is swapped at once, so readers see either the old list or the new one.
    myConditions = std::move(loaded);
}

bool RuleFilterCore::applyField(const MessageText& message, RuleField& condition) {
    return condition.matcher()->matchesAny(valuesOf(message, condition.ComparisonField()));
}

void RuleFilterCore::save() {
    OVTransaction transaction(databaseOf(*table()));
    // The rule is saved first so that a new rule has an id to hand to its conditions.
    OVRecordIO::save();
    const std::int64_t ruleId = id();
    // Setting a different FilterID marks the condition as changed, so it is saved; unchanged
    // stored conditions are skipped.
    for (const auto& condition : conditions()) {
        if (condition->FilterID() != ruleId)
            condition->setFilterID(ruleId);
        if (!condition->exists() || !condition->changedFields().isEmpty())
            condition->save();
    }
    transaction.commit();
}

void RuleFilterCore::deleteRecord() {
    if (!exists())
        return;
    const auto fields = RuleModels::fieldsTable();
    // Taken before the rows go, so their cached objects can be dropped afterwards; this may query
    // when the list was never loaded.
    const std::vector<RuleFieldPtr> dropped = conditions();
    OVTransaction transaction(databaseOf(*table()));
    // Removes every condition row of the rule by FilterID, including rows not in the in-memory
    // list.
    databaseOf(*fields).execute(
        {"delete from " + fields->tableName() + " where FilterID = ?", {id()}});
    OVRecordIO::deleteRecord();
    transaction.commit();
    // Caches are cleared only after commit, so an exception earlier leaves them in place.
    for (const auto& condition : dropped)
        fields->removeCache(condition->id());
    std::lock_guard guard(myConditionsLock);
    // An empty list rather than nullopt, so conditions() does not query again for the deleted
    // rule.
    myConditions.emplace();
}

void RuleFilterCore::FilterEvent(FilterableItem& item) {
    const auto message = item.message();
    if (!message || !conditionsMatch(*message))
        return;
    const std::string name = FilterName();
    // The rule's name serves as both filter name and description, with the rule's fixed score.
    item.addResult(FilterResult(kHandlerName, name, id(), Score(), name));
}

bool RuleFilterCore::conditionsMatch(const MessageText& message) {
    // With "any" the first match wins and with "all" the first miss loses; a rule with no
    // conditions gives false either way. Example: "all" with A matching and B raising returns
    // true.
    const bool all = MatchType() == RuleMatchType::All;
    bool testedOne = false;
    for (const auto& condition : conditions()) {
        bool matched = false;
        try {
            matched = applyField(message, *condition);
        } catch (...) {
            OVLog::process(std::current_exception(), "RuleFilter.FilterEvent", false);
            // A condition that cannot be tested ends the rule as if its conditions had run
            // out: with "all", every condition before it has matched.
            return all && testedOne;
        }
        testedOne = true;
        if (all && !matched)
            return false;
        if (!all && matched)
            return true;
    }
    return all && testedOne;
}

void RuleFilter::setEditor(Editor editor) {
    std::lock_guard guard(editorLink().lock);
    editorLink().editor = std::move(editor);
}

void RuleFilter::editMe() {
    Editor editor;
    {
        std::lock_guard guard(editorLink().lock);
        // Copied out under the lock and called outside it, so an editor that calls setEditor does
        // not deadlock.
        editor = editorLink().editor;
    }
    if (editor)
        editor(std::static_pointer_cast<RuleFilter>(shared_from_this()));
}

RuleFilterTable::RuleFilterTable() : FilterTable("RuleFilters", "RuleFilterID") {
    addField("Filterset", "varchar(255)");
    addField("MatchType", "integer");
    addField("Action", "integer");
    setCacheMode(1);
}

std::shared_ptr<OVRecord> RuleFilterTable::getNewRecordEvent() {
    return std::make_shared<RuleFilter>(shared_from_this());
}

void RuleFilterTable::onTableCreation() {
    createIndex({primaryKeyName()});
}

void RuleFilterTable::loadAllValues() {
    // After the base load fills the model, each loaded rule reads its conditions again, one query
    // per rule.
    FilterTable::loadAllValues();
    const auto owner = model();
    if (!owner)
        return;
    for (const auto& [key, value] : owner->data()) {
        if (const auto rule = value.toObject<RuleFilterCore>())
            rule->loadConditions();
    }
}

void RuleFilterTable::loadValue(const OVVariant& key) {
    // The rule's conditions reload together with the rule.
    FilterTable::loadValue(key);
    const auto owner = model();
    if (const auto rule = owner ? owner->value(key).toObject<RuleFilterCore>() : nullptr)
        rule->loadConditions();
}

// ---------------------------------------------------------------------------------------------
// Models

namespace RuleModels {

std::shared_ptr<RuleFieldTable> fieldsTable() {
    return filterTable("RuleFields", std::make_shared<RuleFieldTable>());
}

OVModelPtr ruleFieldsModel() {
    return registeredModel("RuleFieldsModel", fieldsTable());
}

OVModelPtr rulesModel() {
    (void)ruleFieldsModel();
    return registeredModel("RulesModel", RuleFilterCore::GetTable());
}

} // namespace RuleModels
