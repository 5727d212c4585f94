// The rule window over the real rule tables of a running program: a new rule's conditions, the
// conditions refused at save, rows removed by their buttons, the action's score, one window per
// rule and its bounds.
#include "desktop/boundcontrols.h"
#include "desktop/desktopapp.h"
#include "desktop/recordsetrect.h"
#include "desktop/rulewindow.h"
#include "filter/rules.h"
#include "tests/support/desktopfixture.h"
#include "tests/support/keyboardcheck.h"

#include <QAction>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

using KestrixTest::DesktopTest;
using KestrixTest::DialogAnswer;
using KestrixTest::waitFor;

class RuleWindowTest : public DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        startApp();
    }
    static RuleFilterPtr newRule() {
        return std::dynamic_pointer_cast<RuleFilter>(RuleFilterCore::GetTable()->getNewRecord());
    }
    // The window that editMe of the rule brings up.
    static RuleFilterWindow* windowOf(const RuleFilterPtr& rule) {
        rule->edit();
        RuleFilterWindow* found = nullptr;
        EXPECT_TRUE(waitFor([&] {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (auto* editor = qobject_cast<RuleFilterWindow*>(window);
                    editor && editor->isVisible() && editor->recordID() == rule->id())
                    found = editor;
            return found != nullptr;
        }));
        return found;
    }
    // File > Save as the window enables it.
    [[nodiscard]] bool saveEnabled(RuleFilterWindow& window) const {
        MenuStates states = myApp->menus().initialStates();
        window.enableMenuItems(states);
        return states[QStringLiteral("FileSave")].enabled;
    }
    static void type(RuleConditionRow* row, const QString& text) {
        row->comparison().clear();
        QTest::keyClicks(&row->comparison(), text);
    }
    static int count(const std::string& sql) {
        return RuleModels::rulesModel()
            ->query("SELECT count(*) AS n FROM " + sql)
            .field("n")
            .toInt();
    }
};

// Every operator but "Is" refuses an empty text; an expression must compile; other text is fine.
TEST(RuleConditionProblems, EmptyTextAndBrokenExpressionsAreRefused) {
    const struct {
        int op;
        const char* text;
        bool refused;
    } cases[] = {
        {RuleOperator::Is, "", false},
        {RuleOperator::IsNot, "", true},
        {RuleOperator::Contains, "", true},
        {RuleOperator::DoesNotContain, "", true},
        {RuleOperator::StartsWith, "", true},
        {RuleOperator::EndsWith, "", true},
        {RuleOperator::MatchesRegEx, "", true},
        {RuleOperator::Contains, "invoice", false},
        {RuleOperator::Contains, "a(b", false},
        {RuleOperator::MatchesRegEx, "inv(oice|oices)$", false},
        {RuleOperator::MatchesRegEx, "a(b", true},
        {RuleOperator::MatchesRegEx, "[z-a]", true},
    };
    for (const auto& c : cases) {
        const QString problem = RuleFilterWindow::conditionProblem(c.op, c.text);
        EXPECT_EQ(!problem.isEmpty(), c.refused) << c.op << " '" << c.text << "'";
    }
    EXPECT_TRUE(RuleFilterWindow::conditionProblem(RuleOperator::MatchesRegEx, "a(b")
                    .contains(QStringLiteral("missing closing parenthesis")));
}

// A new rule opens with one empty condition; Save is refused, naming the row, until the row has
// text; then the rule and its condition are stored, the condition under the rule's new id.
TEST_F(RuleWindowTest, ANewRuleHasOneEmptyConditionAndIsSavedOnceItHasText) {
    RuleFilterWindow* window = windowOf(newRule());
    ASSERT_TRUE(window);
    ASSERT_EQ(window->conditionRows().size(), 1u);
    EXPECT_TRUE(window->conditionRows()[0]->comparison().text().isEmpty());
    EXPECT_EQ(window->name().selectedText(), QStringLiteral("Untitled Rule Filter"));
    EXPECT_EQ(window->matchType().currentText(), QStringLiteral("Any"));
    EXPECT_TRUE(saveEnabled(*window));
    {
        DialogAnswer refusal(QStringLiteral("Condition 1 has no text"), QStringLiteral("OK"));
        EXPECT_FALSE(window->save());
    }
    EXPECT_EQ(count("RuleFilters"), 0);
    EXPECT_EQ(count("RuleFields"), 0);

    window->name().selectAll();
    QTest::keyClicks(&window->name(), QStringLiteral("Invoices"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Invoices[*]"));
    window->conditionRows()[0]->comparisonField().setOVValue(RuleComparisonField::Subject);
    Q_EMIT window->conditionRows()[0]->comparisonField().activated(2);
    type(window->conditionRows()[0], QStringLiteral("invoice"));
    window->action().setCurrentIndex(1);
    Q_EMIT window->action().activated(1);
    EXPECT_TRUE(window->menuItemChosen(QStringLiteral("FileSave")));
    const std::int64_t id = window->recordID();
    ASSERT_GT(id, 0);
    const std::string rule = std::to_string(id);
    EXPECT_EQ(count("RuleFilters WHERE FilterName = 'Invoices' AND Action = 4 AND Score = 100 "
                    "AND MatchType = 2 AND Enabled = 1"),
              1);
    EXPECT_EQ(count("RuleFields WHERE FilterID = " + rule +
                    " AND comparison = 'invoice' AND operator = 3 AND comparisonfield = 12"),
              1);
    EXPECT_EQ(count("RuleFields"), 1);
    EXPECT_FALSE(window->isModified());
    EXPECT_FALSE(saveEnabled(*window));
    // The rule in the model knows its condition now.
    const auto stored = RuleModels::rulesModel()->value(id).toObject<RuleFilterCore>();
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->conditions().size(), 1u);
    EXPECT_EQ(stored->conditions()[0]->Comparison(), "invoice");
}

// Of three stored conditions, the middle one removed by its button: two rows are saved, the
// removed one is gone from the file only once saved, and no error shows. An expression that does
// not compile is refused.
TEST_F(RuleWindowTest, TheMiddleOfThreeConditionsRemovedByItsButtonLeavesTwo) {
    RuleFilterWindow* window = windowOf(newRule());
    ASSERT_TRUE(window);
    QTest::mouseClick(&window->moreButton(), Qt::LeftButton);
    QTest::mouseClick(&window->moreButton(), Qt::LeftButton);
    ASSERT_EQ(window->conditionRows().size(), 3u);
    const QStringList texts = {QStringLiteral("one"), QStringLiteral("two"),
                               QStringLiteral("three")};
    for (std::size_t i = 0; i < 3; ++i)
        type(window->conditionRows()[i], texts[static_cast<qsizetype>(i)]);
    window->conditionRows()[2]->condition().setOVValue(RuleOperator::MatchesRegEx);
    Q_EMIT window->conditionRows()[2]->condition().activated(6);
    type(window->conditionRows()[2], QStringLiteral("thr(ee"));
    {
        DialogAnswer refusal(QStringLiteral("Condition 3 has a regular expression"),
                             QStringLiteral("OK"));
        EXPECT_FALSE(window->save());
    }
    type(window->conditionRows()[2], QStringLiteral("thr(ee)"));
    EXPECT_TRUE(KestrixTest::checkKeyboardAndScaling(*window));
    KestrixTest::saveScreenshot(*window, QStringLiteral("rule-window-three-conditions"));
    ASSERT_TRUE(window->save());
    const std::string mine = "RuleFields WHERE FilterID = " + std::to_string(window->recordID());
    EXPECT_EQ(count(mine), 3);

    QTest::mouseClick(&window->conditionRows()[1]->deleteButton(), Qt::LeftButton);
    ASSERT_EQ(window->conditionRows().size(), 2u);
    EXPECT_TRUE(window->isModified());
    EXPECT_EQ(count(mine), 3);
    ASSERT_TRUE(window->save());
    EXPECT_EQ(count(mine), 2);
    EXPECT_EQ(count(mine + " AND comparison = 'two'"), 0);
    EXPECT_EQ(count(mine + " AND comparison IN ('one', 'thr(ee)')"), 2);

    // "Fewer Conditions" takes the last row.
    QTest::mouseClick(&window->fewerButton(), Qt::LeftButton);
    ASSERT_TRUE(window->save());
    EXPECT_EQ(count(mine), 1);
    EXPECT_EQ(count(mine + " AND comparison = 'one'"), 1);
    EXPECT_TRUE(myErrors.shown().isEmpty());
}

// Asking for the editor of a rule whose window is open brings that window up; closing keeps its
// bounds under "Filter:" and the rule's id, where the next window of the rule finds them.
TEST_F(RuleWindowTest, OneWindowPerRuleWithItsOwnBounds) {
    const RuleFilterPtr rule = newRule();
    rule->setFilterName("Stored");
    rule->save();
    RuleFilterWindow* window = windowOf(rule);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Stored[*]"));
    // A stored rule without conditions shows none.
    EXPECT_TRUE(window->conditionRows().empty());
    EXPECT_EQ(windowOf(rule), window);
    // Bounds at the screen's corner are not restored.
    window->move(50, 60);
    window->resize(640, 420);
    window->close();
    const std::string key = "Filter:" + std::to_string(rule->id());
    EXPECT_TRUE(QString::fromStdString(OVDesktopApp::displayPref(key).toString())
                    .endsWith(QStringLiteral(",640,420")));
    RuleFilterWindow* again = windowOf(rule);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), QSize(640, 420));
}

} // namespace
