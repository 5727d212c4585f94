// Desktop layer: the rule window, the editor of one rule filter: its name (the window's title),
// whether it is on, whether any or all of its conditions must match, what a match makes of the
// message, and its conditions as rows of their own (field, operator, text, a delete button).
// Rows added or removed, like every other change, reach the file when the window is saved
// (File > Save); a condition that would match nearly every message (empty text with any
// operator but "Is") or whose expression does not compile is refused then, naming its row.
// The window's bounds are kept per rule. Main thread only.
#pragma once

#include "desktop/documentwindow.h"
#include "desktop/recordrect.h"
#include "persistence/record.h"

#include <QString>

#include <cstdint>
#include <string_view>
#include <vector>

class OVCheckbox;
class OVEditField;
class OVPopupMenu;
class OVRecordSetRect;
class QPushButton;
class QToolButton;

// One condition: a record editor over a row of "RuleFields".
class RuleConditionRow : public OVRecordRect {
    Q_OBJECT
public:
    explicit RuleConditionRow(QWidget* parent = nullptr);

    [[nodiscard]] OVPopupMenu& comparisonField() const { return *myField; }
    [[nodiscard]] OVPopupMenu& condition() const { return *myOperator; }
    [[nodiscard]] OVEditField& comparison() const { return *myComparison; }
    [[nodiscard]] QToolButton& deleteButton() const { return *myDelete; }
    // The row's controls in tab order.
    [[nodiscard]] std::vector<QWidget*> tabChain() const;

Q_SIGNALS:
    // The user changed the field, the operator or the text.
    void edited();
    void deleteClicked(RuleConditionRow* row);

private:
    OVPopupMenu* myField;
    OVPopupMenu* myOperator;
    OVEditField* myComparison;
    QToolButton* myDelete;
};

class RuleFilterWindow : public DocumentWindow {
    Q_OBJECT
public:
    static constexpr const char* kHelpPage = "index32.html";

    explicit RuleFilterWindow(OVDesktopApp& app, QWidget* parent = nullptr);
    ~RuleFilterWindow() override;

    // Loads the rule (a new one gets one empty condition), restores the rule's bounds and shows
    // the window with the whole name selected.
    void edit(const OVRecordPtr& rule);
    [[nodiscard]] std::int64_t recordID() const { return myEditor->recordID(); }
    // "More Conditions": an empty row at the end.
    void addCondition();
    // "Fewer Conditions": the last row goes.
    void removeCondition();
    // The row goes; a stored condition is deleted when the rule is saved.
    void removeConditionRow(RuleConditionRow* row);
    // The rule's stored conditions, as rows.
    void loadFieldRecords();
    // Stores the rule with its conditions; false (after saying why) when a condition is refused
    // or the save failed.
    bool save();
    [[nodiscard]] bool isModified() const { return myEditor->modified(); }

    // Why a condition with this operator and text cannot be saved; empty when it can.
    [[nodiscard]] static QString conditionProblem(int op, std::string_view text);

    [[nodiscard]] OVEditField& name() const { return *myName; }
    [[nodiscard]] OVCheckbox& enabled() const { return *myEnabled; }
    [[nodiscard]] OVPopupMenu& matchType() const { return *myMatchType; }
    [[nodiscard]] OVPopupMenu& action() const { return *myAction; }
    [[nodiscard]] std::vector<RuleConditionRow*> conditionRows() const;
    [[nodiscard]] QPushButton& moreButton() const { return *myMore; }
    [[nodiscard]] QPushButton& fewerButton() const { return *myFewer; }

    void enableMenuItems(MenuStates& states) override;
    bool menuItemChosen(const QString& id) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    [[nodiscard]] QString boundsName() const;
    // A change anywhere in the window: the rule counts as edited.
    void conditionEdited();
    void changed();
    void actionChosen();
    void nameEdited();
    void updateTabOrder();
    // The first refused condition, named by its row; empty when all can be saved.
    [[nodiscard]] QString firstProblem() const;
    void flushTyping();

    OVRecordRect* myEditor;
    OVEditField* myName;
    OVCheckbox* myEnabled;
    OVPopupMenu* myMatchType;
    OVPopupMenu* myAction;
    OVRecordSetRect* myConditions;
    QPushButton* myMore;
    QPushButton* myFewer;
    QPushButton* myHelp;
    // Stored conditions whose rows were removed; deleted by the next save.
    std::vector<OVRecordPtr> myRemoved;
};
