/*
 * Edits one rule filter and its conditions in a single window. A record editor over the rules
 * model holds the rule's own fields, and a record set related by FilterID holds the conditions.
 * Each condition is shown by a RuleConditionRow, which the set's row factory makes and wires to
 * the window. Any change in a row runs through conditionEdited, which touches the rule's record so
 * the rule counts as modified; stored conditions whose rows the user removes wait in myRemoved.
 * save first checks every row, then stores the rule and deletes the waiting records in one
 * transaction; the tab chain is rebuilt after every change to the rows.
 */
#include "desktop/rulewindow.h"

#include "core/exceptions.h"
#include "core/log.h"
#include "core/regex.h"
#include "desktop/alertsheet.h"
#include "desktop/boundcontrols.h"
#include "desktop/desktopapp.h"
#include "desktop/recordsetrect.h"
#include "desktop/taggedrows.h"
#include "desktop/windowbounds.h"
#include "filter/rules.h"
#include "persistence/database.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Each pop-up maps a rule constant to its caption; setTaggedRows fills the control from these
// tables in this order.
constexpr TaggedRow kMatchTypes[] = {{RuleMatchType::Any, "Any"}, {RuleMatchType::All, "All"}};
constexpr TaggedRow kActions[] = {{RuleAction::Good, "Good"}, {RuleAction::Spam, "Spam"}};
constexpr TaggedRow kOperators[] = {
    {RuleOperator::Is, "Is"},
    {RuleOperator::IsNot, "Is not"},
    {RuleOperator::Contains, "Contains"},
    {RuleOperator::DoesNotContain, "Does not contain"},
    {RuleOperator::StartsWith, "Starts with"},
    {RuleOperator::EndsWith, "Ends with"},
    {RuleOperator::MatchesRegEx, "Matches Reg Ex"},
};
// The {0, nullptr} entries carry no caption and sit between groups of related fields.
constexpr TaggedRow kFields[] = {
    {RuleComparisonField::AnyPart, "Any part of message"},
    {0, nullptr},
    {RuleComparisonField::Subject, "Subject"},
    {0, nullptr},
    {RuleComparisonField::From, "From"},
    {RuleComparisonField::ReplyTo, "Reply-To"},
    {RuleComparisonField::FromOrReplyTo, "From or Reply-To"},
    {0, nullptr},
    {RuleComparisonField::To, "To"},
    {RuleComparisonField::CC, "CC"},
    {RuleComparisonField::ToOrCC, "To or CC"},
    {0, nullptr},
    {RuleComparisonField::AnyHeader, "Any header"},
    {0, nullptr},
    {RuleComparisonField::BodyText, "Body text"},
    {RuleComparisonField::BodyHTML, "Body HTML"},
    {RuleComparisonField::RawBody, "Raw Body"},
    {0, nullptr},
    {RuleComparisonField::AttachmentName, "Any attachment filename"},
    {0, nullptr},
    {RuleComparisonField::AnyURL, "Any URL in body"},
};

// The label's mnemonic, the letter after &, moves focus to the buddy control.
QLabel* buddyLabel(const QString& text, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// RuleConditionRow

RuleConditionRow::RuleConditionRow(QWidget* parent)
    : OVRecordRect(parent), myField(new OVPopupMenu(this)), myOperator(new OVPopupMenu(this)),
      myComparison(new OVEditField(this)), myDelete(new QToolButton(this)) {
    myField->setObjectName(QStringLiteral("comparisonfield"));
    setTaggedRows(*myField, kFields);
    myOperator->setObjectName(QStringLiteral("operator"));
    setTaggedRows(*myOperator, kOperators);
    myComparison->setObjectName(QStringLiteral("comparison"));
    myDelete->setText(QStringLiteral("\u2212"));
    myDelete->setToolTip(tr("Delete this condition"));
    myDelete->setAccessibleName(tr("Delete this condition"));
    // The button is reachable with Tab, but a click on it does not take focus from the text being
    // typed.
    myDelete->setFocusPolicy(Qt::TabFocus);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(myField);
    layout->addWidget(myOperator);
    layout->addWidget(myComparison, 1);
    layout->addWidget(myDelete);
    // activated and textEdited fire only for the user's own choices and typing, so filling the row
    // from its record does not mark the rule edited.
    connect(myField, &QComboBox::activated, this, &RuleConditionRow::edited);
    connect(myOperator, &QComboBox::activated, this, &RuleConditionRow::edited);
    connect(myComparison, &QLineEdit::textEdited, this, &RuleConditionRow::edited);
    // The row passes itself, so the window knows which row to remove.
    connect(myDelete, &QToolButton::clicked, this, [this] { Q_EMIT deleteClicked(this); });
}

std::vector<QWidget*> RuleConditionRow::tabChain() const {
    return {myField, myOperator, myComparison, myDelete};
}

// ---------------------------------------------------------------------------------------------
// RuleFilterWindow

RuleFilterWindow::RuleFilterWindow(OVDesktopApp& app, QWidget* parent)
    : DocumentWindow(app, parent), myEditor(new OVRecordRect), myName(new OVEditField(myEditor)),
      myEnabled(new OVCheckbox(tr("Ena&ble this rule"), myEditor)),
      myMatchType(new OVPopupMenu(myEditor)), myAction(new OVPopupMenu(myEditor)),
      myConditions(new OVRecordSetRect(myEditor)), myMore(new QPushButton(tr("M&ore Conditions"))),
      myFewer(new QPushButton(tr("Fe&wer Conditions"))), myHelp(new QPushButton(tr("Help"))) {
    myName->setObjectName(QStringLiteral("FilterName"));
    myEnabled->setObjectName(QStringLiteral("Enabled"));
    myMatchType->setObjectName(QStringLiteral("MatchType"));
    setTaggedRows(*myMatchType, kMatchTypes);
    myAction->setObjectName(QStringLiteral("Action"));
    setTaggedRows(*myAction, kActions);
    myConditions->setFocusPolicy(Qt::NoFocus);
    myConditions->setMinimumHeight(fontMetrics().height() * 8);
    // A whole row fits beside the scroll bar.
    myConditions->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A throwaway row is measured so the set is as wide as one row plus the vertical scroll bar
    // and the frame on both sides. With a 400-pixel row, a 15-pixel bar and a 1-pixel frame, that
    // is 417 pixels.
    const RuleConditionRow probe;
    myConditions->setMinimumWidth(probe.sizeHint().width() +
                                  myConditions->verticalScrollBar()->sizeHint().width() +
                                  2 * myConditions->frameWidth());

    auto* rule = new QVBoxLayout(myEditor);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(buddyLabel(tr("&Name of this rule:"), myName, myEditor));
    nameRow->addWidget(myName, 1);
    rule->addLayout(nameRow);
    rule->addWidget(myEnabled);
    auto* matchRow = new QHBoxLayout;
    matchRow->addWidget(buddyLabel(tr("&If"), myMatchType, myEditor));
    matchRow->addWidget(myMatchType);
    matchRow->addWidget(
        buddyLabel(tr("of the conditions are met,\nthen the message i&s:"), myAction, myEditor));
    matchRow->addWidget(myAction);
    matchRow->addStretch();
    rule->addLayout(matchRow);
    rule->addWidget(myConditions, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(myMore);
    buttons->addWidget(myFewer);
    buttons->addStretch();
    buttons->addWidget(myHelp);
    rule->addLayout(buttons);
    setCentralWidget(myEditor);
    // None of these buttons becomes an auto-default, so Return in a field does not press one.
    for (QPushButton* button : {myMore, myFewer, myHelp})
        button->setAutoDefault(false);

    myConditions->setModel(RuleModels::ruleFieldsModel());
    // recordID() is read when each condition record is made, so a new condition carries the rule's
    // id as it is at that moment.
    myConditions->setRecordDefaults(
        [this](OVRecord& condition) { condition.setField("FilterID", recordID()); });
    myConditions->setRowFactory([this](QWidget* parent) {
        auto* row = new RuleConditionRow(parent);
        connect(row, &RuleConditionRow::edited, this, &RuleFilterWindow::conditionEdited);
        connect(row, &RuleConditionRow::deleteClicked, this, &RuleFilterWindow::removeConditionRow);
        return row;
    });
    myEditor->setModel(RuleModels::rulesModel());
    // The conditions are the RuleFields records whose FilterID equals the rule's id.
    myEditor->setRelatedSet(myConditions, "FilterID");
    OVModelEditorGlobals::AttachEditorsToModel(*this, RuleModels::rulesModel());

    connect(myName, &QLineEdit::textEdited, this, &RuleFilterWindow::nameEdited);
    connect(myEnabled, &QCheckBox::clicked, this, &RuleFilterWindow::changed);
    connect(myMatchType, &QComboBox::activated, this, &RuleFilterWindow::changed);
    connect(myAction, &QComboBox::activated, this, &RuleFilterWindow::actionChosen);
    connect(myMore, &QPushButton::clicked, this, &RuleFilterWindow::addCondition);
    connect(myFewer, &QPushButton::clicked, this, &RuleFilterWindow::removeCondition);
    connect(myHelp, &QPushButton::clicked, this,
            [this] { this->app().openHelp(QString::fromLatin1(kHelpPage)); });
    connect(myEditor, &OVRecordRect::recordDeleted, this, &QWidget::close);
}

RuleFilterWindow::~RuleFilterWindow() = default;

// Bounds are kept per rule: rule 12 uses "Filter:12", and a rule not yet stored has id -1.
QString RuleFilterWindow::boundsName() const {
    return QStringLiteral("Filter:") + QString::number(recordID());
}

void RuleFilterWindow::edit(const OVRecordPtr& rule) {
    // Pending deletions belong to the rule shown before and are dropped.
    myRemoved.clear();
    myEditor->setRecord(rule);
    // A rule that is not stored yet starts with one empty condition instead of leftover rows.
    if (recordID() == -1) {
        myConditions->removeRecords();
        addCondition();
    }
    // Sets the title from the name and refreshes the modified state and the menus.
    nameEdited();
    OVModelEditorGlobals::setBounds(*this, boundsName());
    updateTabOrder();
    show();
    raise();
    activateWindow();
    myName->setFocus();
    myName->setSelection(0, 9999);
}

std::vector<RuleConditionRow*> RuleFilterWindow::conditionRows() const {
    std::vector<RuleConditionRow*> rows;
    // qobject_cast skips any row of the set that is not a condition row.
    for (OVRecordRect* row : myConditions->rows())
        if (auto* condition = qobject_cast<RuleConditionRow*>(row))
            rows.push_back(condition);
    return rows;
}

void RuleFilterWindow::addCondition() {
    // The new row gets its record from the set's defaults and row factory. It is then counted as
    // an edit, added to the tab chain and scrolled into view.
    myConditions->addRecordRect();
    conditionEdited();
    updateTabOrder();
    myConditions->scrollToBottom();
}

void RuleFilterWindow::removeCondition() {
    const std::vector<RuleConditionRow*> rows = conditionRows();
    if (!rows.empty())
        removeConditionRow(rows.back());
}

void RuleFilterWindow::removeConditionRow(RuleConditionRow* row) {
    // The set deletes the record of a row it drops; a stored condition waits for the save.
    if (const OVRecordPtr& record = row->record(); record && record->id() != -1)
        myRemoved.push_back(record);
    // The row gives up its record before the set drops the row, so the set has no record to
    // delete. A new, unstored record simply goes with the row.
    row->setRecord(nullptr);
    myConditions->deleteRecordRect(row);
    conditionEdited();
    updateTabOrder();
}

void RuleFilterWindow::loadFieldRecords() {
    // The rows are rebuilt from what is stored, so removals not yet saved no longer apply.
    myRemoved.clear();
    myEditor->showRelatedRecords();
    updateTabOrder();
}

void RuleFilterWindow::conditionEdited() {
    // The rule's own record carries the edit, so that the rule is saved with its conditions.
    myEditor->setField("FilterName", myEditor->field("FilterName"));
    changed();
}

void RuleFilterWindow::changed() {
    // Passes the editor's modified state to the window and asks the app to recompute menu
    // enabling, so File > Save follows it.
    OVModelEditorGlobals::modified(*this, isModified());
    app().requestEnabling();
}

void RuleFilterWindow::nameEdited() {
    setWindowTitle(myName->text() + QStringLiteral("[*]"));
    changed();
}

void RuleFilterWindow::actionChosen() {
    // The action decides the rule's score too.
    if (const auto rule = std::dynamic_pointer_cast<RuleFilterCore>(myEditor->record()))
        rule->setAction(myAction->OVValue().toInt());
    changed();
}

void RuleFilterWindow::updateTabOrder() {
    // The order runs: name, enabled box, match type, action, then each row's field, operator, text
    // and delete button from top to bottom, then More, Fewer and Help. Each control is linked to
    // the next.
    std::vector<QWidget*> chain = {myName, myEnabled, myMatchType, myAction};
    for (RuleConditionRow* row : conditionRows())
        for (QWidget* control : row->tabChain())
            chain.push_back(control);
    chain.insert(chain.end(), {myMore, myFewer, myHelp});
    for (std::size_t i = 1; i < chain.size(); ++i)
        setTabOrder(chain[i - 1], chain[i]);
}

QString RuleFilterWindow::conditionProblem(int op, std::string_view text) {
    // Empty text passes only with "Is"; for example, Contains with empty text is refused.
    if (text.empty()) {
        if (op == RuleOperator::Is)
            return {};
        return tr("has no text to compare with. Only \"Is\" may compare with an empty text: with "
                  "any other operator the condition would match nearly every message.");
    }
    // Non-empty text with any operator other than MatchesRegEx always passes.
    if (op != RuleOperator::MatchesRegEx)
        return {};
    // The filter compiles the expression for UTF-8 and for other text; both must work.
    for (const auto options : {OVRegex::Utf, OVRegex::None}) {
        try {
            // The expression is built only to test that it compiles. The first option that throws
            // supplies the message, and the other option is not tried.
            const OVRegex expression(text, options);
        } catch (const OVRegexError& error) {
            return tr("has a regular expression that does not work: %1")
                .arg(QString::fromUtf8(error.what()));
        }
    }
    return {};
}

QString RuleFilterWindow::firstProblem() const {
    const std::vector<RuleConditionRow*> rows = conditionRows();
    // Rows are numbered from 1 in display order and the first problem wins: an empty Contains in
    // the third row gives "Condition 3 has no text to compare with...".
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const QString problem = conditionProblem(rows[i]->field("operator").toInt(),
                                                 rows[i]->field("comparison").toString());
        if (!problem.isEmpty())
            return tr("Condition %1 %2").arg(i + 1).arg(problem);
    }
    return {};
}

// Runs before checks, saves and closing, so they see the latest typing in the name and in every
// condition's text.
void RuleFilterWindow::flushTyping() {
    myName->flushPending();
    for (RuleConditionRow* row : conditionRows())
        row->comparison().flushPending();
}

bool RuleFilterWindow::save() {
    flushTyping();
    // A refused condition stops the save before anything is written; the sheet names the row.
    if (const QString problem = firstProblem(); !problem.isEmpty()) {
        sheetDialog::Ask(tr("This rule cannot be saved yet."), QStringLiteral("caution"),
                         QStringLiteral("D:OK"), true, this, problem);
        return false;
    }
    try {
        // The rule's news goes out at the commit, so whoever reloads the rule (the agent) finds
        // its conditions stored.
        OVTransaction transaction(*RuleFilterCore::GetTable()->db());
        // The rule is saved before the removed conditions are deleted, and both happen inside the
        // transaction.
        myEditor->save();
        for (const OVRecordPtr& removed : myRemoved)
            removed->deleteRecord();
        transaction.commit();
        // Cleared only after the commit, so when any step throws, the pending deletions remain for
        // the next save.
        myRemoved.clear();
        // The rule reloads its conditions from what was just committed.
        if (const auto rule = std::dynamic_pointer_cast<RuleFilterCore>(myEditor->record()))
            rule->loadConditions();
    } catch (...) {
        // Any failure, including a failed commit, is logged and the save returns false.
        OVLog::process(std::current_exception(), "RuleFilterWindow.Save", false);
        return false;
    }
    changed();
    return true;
}

void RuleFilterWindow::enableMenuItems(MenuStates& states) {
    // Save is enabled only while the rule has unsaved edits.
    states[QStringLiteral("FileSave")].enabled = isModified();
}

bool RuleFilterWindow::menuItemChosen(const QString& id) {
    if (id != QLatin1String("FileSave"))
        return false;
    // The result is not needed here: a refused or failed save has already been reported or logged.
    save();
    return true;
}

void RuleFilterWindow::closeEvent(QCloseEvent* event) {
    // Typing is flushed and the bounds are stored under the rule's key before the base class
    // handles the close.
    flushTyping();
    OVModelEditorGlobals::saveBounds(*this, boundsName());
    DocumentWindow::closeEvent(event);
}
