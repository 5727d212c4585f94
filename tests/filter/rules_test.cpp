/*
 * Tests the rule filters: rules and their conditions stored in the core database, how RuleHandler
 * turns each enabled rule that matches into a FilterResult, how each comparison field picks its
 * part of a message, and how broken or runaway regular expressions are logged and passed over.
 * Each test opens a fresh settings database. addRule saves a rule with its conditions, filter()
 * runs a new RuleHandler over a copy of a FakeMessage and returns the results, and names() reduces
 * those results to filter names for comparison. The later tests reload rules and conditions
 * changed directly in the database, and count how often each part of a message is read.
 */
#include "filter/rulehandler.h"
#include "filter/rules.h"
#include "model/coremodels.h"
#include "persistence/sqlitedatabase.h"
#include "tests/support/fakemessage.h"
#include "tests/support/logcapture.h"

#include "tests/support/datafixture.h"
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace Field = RuleComparisonField;
namespace Op = RuleOperator;
using KestrixTest::FakeMessage;

// A message on its way through the filters that keeps the verdicts it is given.
class RecordingItem : public FilterableItem {
public:
    // Holds the message through a shared pointer, so a test can keep its own pointer to the same
    // object and look at it after filtering.
    explicit RecordingItem(std::shared_ptr<const MessageText> message)
        : myMessage(std::move(message)) {}

    std::shared_ptr<const MessageText> message() const override { return myMessage; }
    void addResult(const FilterResult& result) override { results.push_back(result); }
    // Ignored, since these tests check only the results the rules add.
    void setSenderRecognized(bool /*recognized*/) override {}

    // Every result passed to addResult, in the order the handler gave them.
    std::vector<FilterResult> results;

private:
    std::shared_ptr<const MessageText> myMessage;
};

// One condition of a rule: which part of the message is tested, which operator is used, and the
// text it is compared with.
struct Condition {
    int field;
    int op;
    std::string comparison;
};

class RulesTest : public KestrixTest::FreshDataTest {
protected:
    // What a program does at start: open the core database (every cached record forgotten).
    void open() override {
        myDb = OVSQLiteDatabase::open(file("Kestrix Settings.db"));
        CoreModels::setDatabase(myDb);
    }

    // Creates the rule through the table, adds the conditions in order with newCondition, and
    // saves once at the end; the row count checked later shows that this one save also stores the
    // conditions. With enabled false, the rule is saved but never reported.
    static RuleFilterPtr addRule(const std::string& name, int matchType, int action,
                                 const std::vector<Condition>& conditions, bool enabled = true) {
        auto rule =
            std::dynamic_pointer_cast<RuleFilter>(RuleFilterCore::GetTable()->getNewRecord());
        rule->setFilterName(name);
        rule->setMatchType(matchType);
        rule->setAction(action);
        rule->setEnabled(enabled);
        for (const Condition& c : conditions) {
            const RuleFieldPtr condition = rule->newCondition();
            condition->setComparisonField(c.field);
            condition->setOperator(c.op);
            condition->setComparison(c.comparison);
        }
        rule->save();
        return rule;
    }
    // Makes a new handler on each call, so it uses the rules as the models hold them at that
    // moment; the message is copied into a shared pointer because the item holds it that way.
    static std::vector<FilterResult> filter(const FakeMessage& message) {
        RuleHandler handler;
        RecordingItem item(std::make_shared<FakeMessage>(message));
        handler.Filter(item);
        return item.results;
    }
    // Keeps only the filter names, in result order, so a whole run can be compared with one
    // vector.
    static std::vector<std::string> names(const std::vector<FilterResult>& results) {
        std::vector<std::string> out;
        for (const auto& result : results)
            out.push_back(result.filterName());
        return out;
    }
    // Runs a query whose one value is named n, such as select count(*) as n from RuleFields.
    [[nodiscard]] std::int64_t count(const std::string& sql) const {
        return myDb->select({sql, {}}).field("n").toInt64();
    }

    OVDatabasePtr myDb;
};

// Log lines that carry both the location and the text.
int linesWith(const KestrixTest::LogCapture& log, const std::string& text) {
    // Adds each line's two-part test as 0 or 1, so a line with only one of the strings is not
    // counted.
    int found = 0;
    for (const auto& line : log.messages())
        found += line.find("RuleFilter.FilterEvent") != std::string::npos &&
                 line.find(text) != std::string::npos;
    return found;
}

// A message with only a subject; every other part is left as FakeMessage sets it.
FakeMessage subjectOnly(std::string subject) {
    FakeMessage message;
    message.subject = std::move(subject);
    return message;
}

} // namespace

// The condition is lower case and the subject upper case, so Contains ignores case. A spam rule
// scores 100, and its name serves as both filter name and description.
TEST_F(RulesTest, ACaseBlindSubjectRuleGivesItsSpamVerdict) {
    const auto rule = addRule("Pills", RuleMatchType::Any, RuleAction::Spam,
                              {{Field::Subject, Op::Contains, "pills"}});
    const auto results = filter(subjectOnly("CHEAP PILLS HERE"));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].handlerName(), "Rule Filters");
    EXPECT_EQ(results[0].filterName(), "Pills");
    EXPECT_EQ(results[0].description(), "Pills");
    EXPECT_EQ(results[0].filterID(), rule->id());
    EXPECT_EQ(results[0].score(), 100);
    EXPECT_TRUE(filter(subjectOnly("Lunch on Friday")).empty());
}

// Each rule has a subject condition that holds and a From condition. All matches only when both
// hold. Any and the unknown match type 5 both act as any, and a rule with no conditions matches
// under neither type. A display-name From ends with '>', so EndsWith fails there, while the bare
// address passes with its case ignored.
TEST_F(RulesTest, AllNeedsEveryConditionAndAnyOne) {
    const std::vector<Condition> oneFails = {{Field::Subject, Op::Contains, "offer"},
                                             {Field::From, Op::EndsWith, "@example.com"}};
    addRule("All", RuleMatchType::All, RuleAction::Spam, oneFails);
    addRule("Any", RuleMatchType::Any, RuleAction::Spam, oneFails);
    addRule("Other match type", 5, RuleAction::Spam, oneFails);
    addRule("No conditions, all", RuleMatchType::All, RuleAction::Spam, {});
    addRule("No conditions, any", RuleMatchType::Any, RuleAction::Spam, {});
    FakeMessage message = subjectOnly("Special offer");
    message.from = "someone@elsewhere.org";
    EXPECT_EQ(names(filter(message)), (std::vector<std::string>{"Any", "Other match type"}));
    message.from = "Someone <someone@EXAMPLE.com>";
    EXPECT_EQ(names(filter(message)), (std::vector<std::string>{"Any", "Other match type"}))
        << "the From text ends with '>'";
    message.from = "someone@EXAMPLE.com";
    EXPECT_EQ(names(filter(message)), (std::vector<std::string>{"All", "Any", "Other match type"}));
}

// The disabled rule gives nothing. The other two both match "You win" and come back in model
// order, which here is the order they were added: spam scores 100 and good scores 0.
TEST_F(RulesTest, EveryEnabledMatchingRuleGivesOneResultInModelOrder) {
    addRule("Spam words", RuleMatchType::Any, RuleAction::Spam,
            {{Field::Subject, Op::Contains, "win"}});
    addRule("Disabled", RuleMatchType::Any, RuleAction::Spam,
            {{Field::Subject, Op::Contains, "win"}}, false);
    addRule("Friends", RuleMatchType::Any, RuleAction::Good,
            {{Field::Subject, Op::StartsWith, "you"}});
    const auto results = filter(subjectOnly("You win"));
    EXPECT_EQ(names(results), (std::vector<std::string>{"Spam words", "Friends"}));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].score(), 100);
    EXPECT_EQ(results[1].score(), 0);
}

// A single condition is reused for every case, with its field and text changed each time; its
// operator stays the default, Contains. applyField is called directly, so no rule is saved and
// match type plays no part.
TEST_F(RulesTest, EachComparisonFieldTestsItsPartOfTheMessage) {
    FakeMessage message;
    message.subject = "subject-marker";
    message.plain = "plain-marker";
    message.html = "<b>html-marker</b>";
    message.urls = {"http://one.example/", "http://url-marker.example/"};
    message.attachments = {"first.txt", "attachment-marker.pdf"};
    message.headers = "X-Header: header-marker\r\nCC: cc-marker";
    message.body = "raw-marker";
    message.from = "from-marker";
    message.to = "to-marker";
    message.fields = {{"Reply-To", "replyto-marker"}, {"CC", "cc-marker"}};
    struct Case {
        int field;
        const char* comparison;
        bool matches;
    };
    // AnyPart searches the raw headers followed at once by the raw body, not the parsed subject.
    // The named header fields each search only their own header, and the "or" fields search both.
    // AnyHeader leaves out the body, and BodyText, BodyHTML and RawBody each see only their own
    // form of the body.
    const Case cases[] = {
        {Field::AnyPart, "cc-markerraw-marker", true}, // the headers directly followed by the body
        {Field::AnyPart, "subject-marker", false},
        {Field::Subject, "subject-marker", true},
        {Field::From, "from-marker", true},
        {Field::From, "replyto-marker", false},
        {Field::ReplyTo, "replyto-marker", true},
        {Field::FromOrReplyTo, "from-marker", true},
        {Field::FromOrReplyTo, "replyto-marker", true},
        {Field::To, "to-marker", true},
        {Field::To, "cc-marker", false},
        {Field::CC, "cc-marker", true},
        {Field::ToOrCC, "to-marker", true},
        {Field::ToOrCC, "cc-marker", true},
        {Field::AnyHeader, "header-marker", true},
        {Field::AnyHeader, "raw-marker", false},
        {Field::BodyText, "plain-marker", true},
        {Field::BodyText, "raw-marker", false},
        {Field::BodyHTML, "html-marker", true},
        {Field::RawBody, "raw-marker", true},
        {Field::RawBody, "plain-marker", false},
        {Field::AttachmentName, "attachment-marker", true},
        {Field::AnyURL, "url-marker", true},
        {Field::AnyURL, "plain-marker", false},
    };
    const auto shared = std::make_shared<FakeMessage>(message);
    auto rule = std::dynamic_pointer_cast<RuleFilter>(RuleFilterCore::GetTable()->getNewRecord());
    const RuleFieldPtr condition = rule->newCondition();
    for (const Case& c : cases) {
        condition->setComparisonField(c.field);
        condition->setComparison(c.comparison);
        EXPECT_EQ(RuleFilterCore::applyField(*shared, *condition), c.matches)
            << c.field << " " << c.comparison;
    }
}

// For FromOrReplyTo, Is must equal one whole value, From or Reply-To, with case ignored.
// DoesNotContain matches when some attachment name lacks the text, also with case ignored: "a.zip"
// with "notes.txt" matches, two zip names do not, and a message with no attachments does not match
// either.
TEST_F(RulesTest, IsAndDoesNotContainTestEachValueOnItsOwn) {
    addRule("Reply-To is", RuleMatchType::Any, RuleAction::Spam,
            {{Field::FromOrReplyTo, Op::Is, "bad@spam.example"}});
    addRule("Not a zip", RuleMatchType::Any, RuleAction::Spam,
            {{Field::AttachmentName, Op::DoesNotContain, ".zip"}});
    FakeMessage message;
    message.from = "good@friend.example";
    EXPECT_TRUE(filter(message).empty()) << "no Reply-To, no attachments";
    message.fields = {{"Reply-To", "BAD@spam.example"}};
    EXPECT_EQ(names(filter(message)), std::vector<std::string>{"Reply-To is"});
    message.fields.clear();
    message.from = "bad@spam.example";
    EXPECT_EQ(names(filter(message)), std::vector<std::string>{"Reply-To is"});

    message.from = "good@friend.example";
    message.attachments = {"a.ZIP", "b.zip"};
    EXPECT_TRUE(filter(message).empty());
    message.attachments = {"a.zip", "notes.txt"};
    EXPECT_EQ(names(filter(message)), std::vector<std::string>{"Not a zip"});
}

// Field 10 has no comparison code. Its condition is logged once from RuleFilter.FilterEvent and
// its rule does not match, while the next rule still runs and matches.
TEST_F(RulesTest, AFieldWithoutMeaningIsLoggedAndTheMessageIsFilteredOn) {
    KestrixTest::LogCapture log;
    addRule("Field ten", RuleMatchType::Any, RuleAction::Spam, {{10, Op::Contains, ""}});
    addRule("Still runs", RuleMatchType::Any, RuleAction::Spam,
            {{Field::Subject, Op::Contains, "x"}});
    EXPECT_EQ(names(filter(subjectOnly("x"))), std::vector<std::string>{"Still runs"});
    EXPECT_EQ(linesWith(log, "Specified a field for which we don't yet have filtering code."), 1);
}

// A condition that cannot be tested ends its rule as if the conditions had run out: with "all"
// the rule has matched when the conditions before it did; with "any" it has not.
TEST_F(RulesTest, AConditionThatFailsEndsItsRule) {
    const Condition matching{Field::Subject, Op::Contains, "offer"};
    const Condition invalid{Field::Subject, Op::MatchesRegEx, "([unclosed"};
    const Condition notMatching{Field::Subject, Op::Contains, "absent"};
    addRule("All, matching first", RuleMatchType::All, RuleAction::Spam, {matching, invalid});
    addRule("All, invalid first", RuleMatchType::All, RuleAction::Spam, {invalid, matching});
    addRule("All, failing before", RuleMatchType::All, RuleAction::Spam, {notMatching, invalid});
    addRule("Any, invalid first", RuleMatchType::Any, RuleAction::Spam, {invalid, matching});
    addRule("Any, matching first", RuleMatchType::Any, RuleAction::Spam, {matching, invalid});
    KestrixTest::LogCapture log;
    EXPECT_EQ(names(filter(subjectOnly("an offer"))),
              (std::vector<std::string>{"All, matching first", "Any, matching first"}));
    // Three log lines, one for each rule that reaches the invalid expression. An All rule stops at
    // its first failing condition and an Any rule at its first match, so "All, failing before" and
    // "Any, matching first" never test it.
    EXPECT_EQ(linesWith(log, "([unclosed"), 3);
}

// Sixty a's followed by '!' make the nested quantifier backtrack over exponentially many splits.
// The condition must fail with one log line, and the Good rule after it must still match.
TEST_F(RulesTest, ARunawayExpressionFailsItsConditionInsteadOfHanging) {
    addRule("Runaway", RuleMatchType::Any, RuleAction::Spam,
            {{Field::BodyText, Op::MatchesRegEx, "^(a+)+$"}});
    addRule("Healthy", RuleMatchType::Any, RuleAction::Good,
            {{Field::BodyText, Op::StartsWith, "aaa"}});
    FakeMessage message;
    message.plain = std::string(60, 'a') + "!";
    KestrixTest::LogCapture log;
    EXPECT_EQ(names(filter(message)), std::vector<std::string>{"Healthy"});
    EXPECT_EQ(linesWith(log, "^(a+)+$"), 1);
}

// One 16-a link stays within the budget and logs nothing. 200 copies of it, tested by the same
// condition, use up the budget they share, so the rule fails and logs once for the message, not
// once for each link.
TEST_F(RulesTest, AnExpressionHasOneBudgetForAllTheLinksOfAMessage) {
    addRule("Runaway", RuleMatchType::Any, RuleAction::Spam,
            {{Field::AnyURL, Op::MatchesRegEx, "(a+)+$"}});
    // Each link alone is cheap enough; together they would cost several times the budget.
    const std::string link = "http://x.example/" + std::string(16, 'a') + "!";
    FakeMessage few;
    few.urls = {link};
    FakeMessage many;
    many.urls.assign(200, link);
    KestrixTest::LogCapture log;
    EXPECT_TRUE(filter(few).empty());
    EXPECT_EQ(linesWith(log, "(a+)+$"), 0);
    EXPECT_TRUE(filter(many).empty());
    EXPECT_EQ(linesWith(log, "(a+)+$"), 1);
}

// Actions 1 to 4 give scores 1, 0, 99 and 100. Action 7 has no score of its own, so Score stays at
// the 100 set by action 4.
TEST_F(RulesTest, ActionSetsTheScore) {
    auto rule = std::dynamic_pointer_cast<RuleFilter>(RuleFilterCore::GetTable()->getNewRecord());
    const std::pair<int, int> cases[] = {{1, 1}, {2, 0}, {3, 99}, {4, 100}};
    for (const auto& [action, score] : cases) {
        rule->setAction(action);
        EXPECT_EQ(rule->Action(), action);
        EXPECT_EQ(rule->Score(), score) << action;
    }
    rule->setAction(7);
    EXPECT_EQ(rule->Score(), 100) << "an action without a score keeps the last one";
}

// The record is never saved, so these values come from getNewRecord and newCondition alone.
TEST_F(RulesTest, NewRulesAndConditionsStartWithTheirDefaults) {
    auto rule = std::dynamic_pointer_cast<RuleFilter>(RuleFilterCore::GetTable()->getNewRecord());
    EXPECT_EQ(rule->MatchType(), RuleMatchType::Any);
    EXPECT_TRUE(rule->Enabled());
    EXPECT_EQ(rule->FilterName(), "Untitled Rule Filter");
    EXPECT_EQ(rule->Action(), RuleAction::Good);
    EXPECT_EQ(rule->Score(), 0);
    const RuleFieldPtr condition = rule->newCondition();
    EXPECT_EQ(condition->ComparisonField(), Field::AnyPart);
    EXPECT_EQ(condition->Operator(), Op::Contains);
    EXPECT_EQ(condition->Comparison(), "");
}

// The hostile text holds quotes and an SQL fragment, yet it comes back unchanged and the
// RuleFields table still holds all three rows. startOver reopens the database, so the rule read
// back is a new object and not the one that was saved.
TEST_F(RulesTest, RulesAreStoredAndReloadedWithTheirConditions) {
    const std::string hostile = "O'Brien \"quoted\" '); DROP TABLE RuleFields; --";
    const auto first = addRule(
        "First", RuleMatchType::All, 3,
        {{Field::Subject, Op::Contains, hostile}, {Field::AnyURL, Op::MatchesRegEx, "\\.ru/"}});
    const auto second =
        addRule("Second", RuleMatchType::Any, RuleAction::Good, {{Field::To, Op::Is, "me"}});
    const std::int64_t firstId = first->id();

    startOver();
    // Created before the models are looked up by name; the lookups below expect both models to be
    // registered by then.
    RuleHandler handler;
    const OVModelPtr model = OVModelGlobals::model("RulesModel");
    ASSERT_TRUE(model);
    EXPECT_EQ(model->savemode(), 2);
    ASSERT_TRUE(OVModelGlobals::model("RuleFieldsModel"));
    const OVDictionary rules = model->data();
    ASSERT_EQ(rules.count(), 2u);
    const auto reloaded = model->value(firstId).toObject<RuleFilter>();
    ASSERT_TRUE(reloaded);
    EXPECT_NE(reloaded, first);
    EXPECT_EQ(reloaded->FilterName(), "First");
    EXPECT_EQ(reloaded->MatchType(), RuleMatchType::All);
    EXPECT_EQ(reloaded->Action(), 3);
    // Action 3 reloads with its score of 99, as in ActionSetsTheScore.
    EXPECT_EQ(reloaded->Score(), 99);
    const auto conditions = reloaded->conditions();
    ASSERT_EQ(conditions.size(), 2u);
    EXPECT_EQ(conditions[0]->ComparisonField(), Field::Subject);
    EXPECT_EQ(conditions[0]->Operator(), Op::Contains);
    EXPECT_EQ(conditions[0]->Comparison(), hostile);
    EXPECT_EQ(conditions[0]->FilterID(), firstId);
    EXPECT_EQ(conditions[1]->Comparison(), "\\.ru/");
    // Three rows: two for First and one for Second.
    EXPECT_EQ(count("select count(*) as n from RuleFields"), 3);

    // The subject contains the hostile text and the link contains ".ru/", so First, an All rule,
    // matches and scores 99, while Second's To condition does not.
    FakeMessage message = subjectOnly("Re: " + hostile);
    message.urls = {"http://shop.example.ru/x"};
    RecordingItem item(std::make_shared<FakeMessage>(message));
    handler.Filter(item);
    ASSERT_EQ(item.results.size(), 1u);
    EXPECT_EQ(item.results[0].filterID(), firstId);
    EXPECT_EQ(item.results[0].score(), 99);
    (void)second;
}

// Deleting the cached rule removes its two condition rows from the file and drops both the rule
// and its conditions from the model caches, while Kept and its condition stay. A handler made
// before the delete then reports only Kept.
TEST_F(RulesTest, DeletingARuleDeletesItsConditionsOnly) {
    const auto doomed =
        addRule("Doomed", RuleMatchType::Any, RuleAction::Spam,
                {{Field::Subject, Op::Contains, "a"}, {Field::Subject, Op::Contains, "b"}});
    const auto kept = addRule("Kept", RuleMatchType::Any, RuleAction::Spam,
                              {{Field::Subject, Op::Contains, "c"}});
    const std::int64_t doomedId = doomed->id();
    RuleHandler handler;
    const OVModelPtr rules = RuleModels::rulesModel();
    const auto cached = rules->value(doomedId).toObject<RuleFilterCore>();
    ASSERT_TRUE(cached);
    const std::int64_t conditionId = cached->conditions().at(0)->id();
    ASSERT_TRUE(RuleModels::ruleFieldsModel()->isCached(conditionId));
    cached->deleteRecord();
    EXPECT_EQ(count("select count(*) as n from RuleFilters"), 1);
    EXPECT_EQ(count("select count(*) as n from RuleFields"), 1);
    EXPECT_FALSE(rules->isCached(doomedId));
    EXPECT_FALSE(RuleModels::ruleFieldsModel()->isCached(conditionId));
    RecordingItem item(std::make_shared<FakeMessage>(subjectOnly("a b c")));
    handler.Filter(item);
    EXPECT_EQ(names(item.results), std::vector<std::string>{"Kept"});
    (void)kept;
}

TEST_F(RulesTest, AnEditedConditionIsComparedWithItsNewTextAndReloadingARuleReadsItsConditions) {
    const auto rule = addRule("Edited", RuleMatchType::Any, RuleAction::Spam,
                              {{Field::Subject, Op::MatchesRegEx, "^old"}});
    const RuleFieldPtr condition = rule->conditions().at(0);
    // matcher() returns the same prepared matcher until setComparison changes the text, and then a
    // new one.
    const auto prepared = condition->matcher();
    EXPECT_EQ(condition->matcher(), prepared) << "kept while the condition is unchanged";
    condition->setComparison("^new");
    EXPECT_NE(condition->matcher(), prepared);
    rule->save();

    // Another program adds a condition to the rule; reloading the rule reads it.
    RuleHandler handler;
    myDb->execute({"insert into RuleFields (FilterID, comparisonfield, comparison, operator) "
                   "values (?, ?, ?, ?)",
                   {rule->id(), Field::From, "late", Op::Contains}});
    // The row was written directly to the database, so the cached rule does not see it until
    // loadValue reads the rule again with all its conditions; the saved "^new" condition comes
    // first.
    RuleModels::rulesModel()->loadValue(rule->id());
    const auto reloaded = RuleModels::rulesModel()->value(rule->id()).toObject<RuleFilterCore>();
    ASSERT_TRUE(reloaded);
    const auto conditions = reloaded->conditions();
    ASSERT_EQ(conditions.size(), 2u);
    EXPECT_EQ(conditions[0]->Comparison(), "^new");
    EXPECT_EQ(conditions[1]->Comparison(), "late");

    // Announced by its own model, a new condition joins the loaded rule's list.
    myDb->execute({"insert into RuleFields (FilterID, comparisonfield, comparison, operator) "
                   "values (?, ?, ?, ?)",
                   {rule->id(), Field::Subject, "later", Op::Is}});
    const std::int64_t newest =
        myDb->select({"select max(FieldID) as n from RuleFields", {}}).field("n").toInt64();
    // Loading only the new condition by its id is enough for the rule loaded above to list it
    // third. The handler, made before the insert, then matches "LATER", because Is ignores case.
    RuleModels::ruleFieldsModel()->loadValue(newest);
    ASSERT_EQ(reloaded->conditions().size(), 3u);
    EXPECT_EQ(reloaded->conditions()[2]->Comparison(), "later");
    RecordingItem item(std::make_shared<FakeMessage>(subjectOnly("LATER")));
    handler.Filter(item);
    EXPECT_EQ(item.results.size(), 1u);

    // Deleted there, it stops counting here.
    myDb->execute({"delete from RuleFields where FieldID = ?", {newest}});
    // Loading an id whose row is gone removes it from the cache and from the rule's list, so the
    // same message no longer matches.
    RuleModels::ruleFieldsModel()->loadValue(newest);
    EXPECT_FALSE(RuleModels::ruleFieldsModel()->isCached(newest));
    EXPECT_EQ(reloaded->conditions().size(), 2u);
    RecordingItem again(std::make_shared<FakeMessage>(subjectOnly("LATER")));
    handler.Filter(again);
    EXPECT_TRUE(again.results.empty());
}

// All three rules test Subject, and Two and Three both test Reply-To, yet the expected counts show
// each part read once for the whole run. One matches on "a" and the link, Two fails both
// conditions, and Three matches on StartsWith "a".
TEST_F(RulesTest, TheRulesReadEachPartOfAMessageOnce) {
    // Counts what the rules ask of the message.
    struct CountingMessage : FakeMessage {
        // Mutable because the methods that count are const.
        mutable std::map<std::string, int> reads;
        std::string Subject() const override {
            ++reads["Subject"];
            return subject;
        }
        std::vector<std::string> URLs() const override {
            ++reads["URLs"];
            return urls;
        }
        // Header lookups are counted under the header's name, which is why the expected map has a
        // Reply-To entry.
        std::string getHeaderField(std::string_view name) const override {
            ++reads[std::string(name)];
            return FakeMessage::getHeaderField(name);
        }
    };
    addRule("One", RuleMatchType::All, RuleAction::Spam,
            {{Field::Subject, Op::Contains, "a"}, {Field::AnyURL, Op::Contains, "x"}});
    addRule("Two", RuleMatchType::Any, RuleAction::Spam,
            {{Field::Subject, Op::Is, "nothing"}, {Field::ReplyTo, Op::Is, "r"}});
    addRule("Three", RuleMatchType::Any, RuleAction::Spam,
            {{Field::FromOrReplyTo, Op::Is, "r"}, {Field::Subject, Op::StartsWith, "a"}});
    const auto message = std::make_shared<CountingMessage>();
    message->subject = "abc";
    message->urls = {"http://x.example/"};
    RuleHandler handler;
    RecordingItem item(message);
    handler.Filter(item);
    EXPECT_EQ(names(item.results), (std::vector<std::string>{"One", "Three"}));
    EXPECT_EQ(message->reads,
              (std::map<std::string, int>{{"Subject", 1}, {"URLs", 1}, {"Reply-To", 1}}));
}
