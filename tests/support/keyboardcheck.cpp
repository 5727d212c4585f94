/*
 * Checks whether a window can be worked from the keyboard and whether its text fits, collecting
 * one line per problem. checkKeyboardAndScaling runs the focus-chain, menu, dialog and clipping
 * checks in that order; each appends to the same problem list, and the list becomes a single gtest
 * result. Only widgets whose window() is the checked window count, so dialogs or notes it owns are
 * left to their own checks. The focus-chain check first gathers the visible, enabled controls,
 * then walks Qt's focus ring from the window, and finally compares the order of that walk with
 * where the controls sit on screen.
 */
#include "tests/support/keyboardcheck.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <set>

namespace KestrixTest {

namespace {

// Gives class name and object name, e.g. "QPushButton okButton", or "(unnamed)" in place of an
// empty name.
QString describe(const QWidget* widget) {
    QString name = widget->objectName();
    if (name.isEmpty())
        name = QStringLiteral("(unnamed)");
    return QLatin1String(widget->metaObject()->className()) + QLatin1Char(' ') + name;
}

// Looks only at ancestors, never at the widget itself, and matches by class name through
// inherits().
bool insideOf(const QWidget* widget, const char* className) {
    for (const QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
        if (parent->inherits(className))
            return true;
    }
    return false;
}

// Leaves out the parts of composite widgets (the line edit inside a spin box or combo box, the
// widgets inside an item view) so each composite counts once. Scroll bars are QAbstractSlider too,
// so they must be excluded before the positive test below.
bool isControl(const QWidget* widget) {
    if (qobject_cast<const QScrollBar*>(widget) || insideOf(widget, "QAbstractSpinBox") ||
        insideOf(widget, "QComboBox") || insideOf(widget, "QAbstractItemView"))
        return false;
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QLineEdit*>(widget) ||
           qobject_cast<const QComboBox*>(widget) ||
           qobject_cast<const QAbstractItemView*>(widget) ||
           qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QTextEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget) ||
           qobject_cast<const QAbstractSlider*>(widget) || qobject_cast<const QTabBar*>(widget);
}

// A widget of the window itself, not of a window it owns (a dialog, a note), that shows.
bool visibleIn(const QWidget* widget, const QWidget& window) {
    // isVisibleTo is relative to the window, so the check also works on a window that has not been
    // shown yet.
    return widget->window() == &window && widget->isVisibleTo(&window);
}

// Unlike visibleIn, a disabled control does not count here, since Tab cannot reach it.
bool shows(const QWidget* widget, const QWidget& window) {
    return visibleIn(widget, window) && widget->isEnabled();
}

// The menu bar's items by name.
std::set<QString> menuItems(const QWidget& window) {
    // findChildren is recursive, so actions of submenus are collected too; the set holds object
    // names, not visible texts.
    std::set<QString> names;
    if (const auto* main = qobject_cast<const QMainWindow*>(&window); main && main->menuWidget()) {
        for (const QMenu* menu : main->menuWidget()->findChildren<QMenu*>()) {
            for (const QAction* action : menu->actions())
                names.insert(action->objectName());
        }
    }
    return names;
}

// A toolbar button is worked by its action's shortcut or by the menu item named for it.
void checkToolbarButton(const QToolButton* button, const std::set<QString>& items,
                        QStringList& problems) {
    // Skips a button with no default action, and passes one whose action has a shortcut. Otherwise
    // the action's "menuItem" property must name some menu action's objectName.
    const QAction* action = button->defaultAction();
    if (!action || !action->shortcut().isEmpty())
        return;
    if (!items.contains(action->property("menuItem").toString()))
        problems << QStringLiteral("toolbar button %1 has no shortcut and no menu item")
                        .arg(describe(button));
}

// Whether b comes before a when reading the window: in an earlier row, or left of it in the
// same row.
bool readsBefore(const QRect& b, const QRect& a) {
    // Rows are found by overlapping vertical extents. Example: b spans y 0..19 and a spans 20..39
    // (QRect bottom is top+height-1); the rows do not overlap, and 19 <= 20, so b reads before a.
    const bool sameRow = b.top() < a.bottom() && a.top() < b.bottom();
    return sameRow ? b.right() < a.left() : b.bottom() <= a.top();
}

// Toolbar buttons are checked apart, for a shortcut or menu item, and are kept out of the Tab
// order check.
void checkFocusChain(QWidget& window, QStringList& problems) {
    const std::set<QString> items = menuItems(window);
    std::vector<QWidget*> controls;
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if (!shows(widget, window) || !isControl(widget))
            continue;
        if (auto* button = qobject_cast<QToolButton*>(widget);
            button && insideOf(button, "QToolBar"))
            checkToolbarButton(button, items, problems);
        else
            controls.push_back(widget);
    }
    std::vector<QWidget*> chain;
    // Walks Qt's focus ring from the window until it comes back to it. A widget with a focus proxy
    // stands for that proxy, and each control is taken once, in the order Tab first reaches it.
    for (QWidget* widget = window.nextInFocusChain(); widget && widget != &window;
         widget = widget->nextInFocusChain()) {
        QWidget* focused = widget->focusProxy() ? widget->focusProxy() : widget;
        if (shows(widget, window) && (widget->focusPolicy() & Qt::TabFocus) &&
            std::find(controls.begin(), controls.end(), focused) != controls.end() &&
            std::find(chain.begin(), chain.end(), focused) == chain.end())
            chain.push_back(focused);
    }
    // Any control the walk never reached is reported as unreachable with Tab.
    for (QWidget* control : controls) {
        if (std::find(chain.begin(), chain.end(), control) == chain.end())
            problems << QStringLiteral("%1 cannot be reached with Tab").arg(describe(control));
    }
    // With fewer than two controls there is no order to compare.
    if (chain.size() < 2)
        return;
    // Positions are mapped into window coordinates so controls with different parents compare on
    // one grid.
    auto rect = [&](QWidget* widget) {
        return QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size());
    };
    // The chain is a ring; it is read from the control that comes first in the window.
    const auto first = std::min_element(chain.begin(), chain.end(), [&](QWidget* a, QWidget* b) {
        return readsBefore(rect(a), rect(b));
    });
    // After the rotation the chain starts at that control. Each following step that moves back in
    // reading order is reported. The step from the last control back to the first is not checked,
    // since the ring has to wrap there.
    std::rotate(chain.begin(), first, chain.end());
    for (std::size_t i = 1; i < chain.size(); ++i) {
        if (readsBefore(rect(chain[i]), rect(chain[i - 1])))
            problems << QStringLiteral("Tab goes from %1 back to %2")
                            .arg(describe(chain[i - 1]), describe(chain[i]));
    }
}

// Takes the character after the first '&', lowercased, e.g. "E&xit" gives 'x'. No '&', or a '&' at
// the very end, gives a null QChar.
QChar mnemonic(const QString& text) {
    const qsizetype mark = text.indexOf(QLatin1Char('&'));
    return mark >= 0 && mark + 1 < text.size() ? text[mark + 1].toLower() : QChar();
}

// Separators and hidden actions are skipped. The set of taken keys belongs to one call, so keys
// only need to differ within one menu or within the bar. The second and each later use of a key is
// reported.
void checkMnemonics(const QList<QAction*>& actions, const QString& where, QStringList& problems) {
    std::set<QChar> taken;
    for (const QAction* action : actions) {
        if (action->isSeparator() || !action->isVisible())
            continue;
        const QChar key = mnemonic(action->text());
        if (key.isNull())
            problems << QStringLiteral("%1: \"%2\" has no mnemonic").arg(where, action->text());
        else if (!taken.insert(key).second)
            problems << QStringLiteral("%1: \"%2\" repeats the mnemonic %3")
                            .arg(where, action->text(), key);
    }
}

// Only a QMainWindow whose menu widget is a QMenuBar is checked. The bar's titles form one group
// and each top-level menu's items another. A menu is reported under its title with the '&'
// removed, and submenus of a menu are not entered.
void checkMenus(QWidget& window, QStringList& problems) {
    const auto* main = qobject_cast<QMainWindow*>(&window);
    const auto* bar = main ? qobject_cast<QMenuBar*>(main->menuWidget()) : nullptr;
    if (!bar)
        return;
    checkMnemonics(bar->actions(), QStringLiteral("menu bar"), problems);
    for (const QAction* title : bar->actions()) {
        if (const QMenu* menu = title->menu())
            checkMnemonics(menu->actions(), menu->title().remove(QLatin1Char('&')), problems);
    }
}

// Counts every QPushButton among the dialog's descendants, including those of windows it owns; any
// button with isDefault or autoDefault satisfies the check.
void checkDialog(QWidget& window, QStringList& problems) {
    auto* dialog = qobject_cast<QDialog*>(&window);
    if (!dialog)
        return;
    const auto buttons = dialog->findChildren<QPushButton*>();
    if (std::none_of(buttons.begin(), buttons.end(), [](const QPushButton* button) {
            return button->isDefault() || button->autoDefault();
        }))
        problems << QStringLiteral("the dialog has no default button for Enter");
}

// The text of a label or button fits into it.
void checkClipping(QWidget& window, QStringList& problems) {
    // visibleIn, not shows, is used here, so disabled labels and buttons are checked too.
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if (!visibleIn(widget, window))
            continue;
        if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().isEmpty()) {
            const QRect room = label->contentsRect();
            // A word-wrapped label fits when the height it needs at its current width is at most
            // its height. Any other label must fit its size hint's width and one line of its font
            // within its contents height.
            const bool fits = label->wordWrap()
                                  ? label->heightForWidth(label->width()) <= label->height()
                                  : label->sizeHint().width() <= label->width() &&
                                        label->fontMetrics().height() <= room.height();
            if (!fits)
                problems
                    << QStringLiteral("%1 cuts off \"%2\"").arg(describe(label), label->text());
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget);
                   button && !button->text().isEmpty() &&
                   (qobject_cast<QPushButton*>(button) || qobject_cast<QCheckBox*>(button) ||
                    qobject_cast<QRadioButton*>(button) || qobject_cast<QToolButton*>(button))) {
            // expandedTo clamps an invalid (negative) minimum size hint to zero. Width is then
            // compared with the full size hint, and height only with the minimum.
            const QSize need = button->minimumSizeHint().expandedTo(QSize(0, 0));
            const QSize hint = button->sizeHint();
            if (hint.width() > button->width() || need.height() > button->height())
                problems
                    << QStringLiteral("%1 cuts off \"%2\"").arg(describe(button), button->text());
        }
    }
}

} // namespace

::testing::AssertionResult checkKeyboardAndScaling(QWidget& window) {
    QStringList problems;
    checkFocusChain(window, problems);
    checkMenus(window, problems);
    checkDialog(window, problems);
    checkClipping(window, problems);
    if (problems.isEmpty())
        return ::testing::AssertionSuccess();
    // The failure names the window, then lists each problem on its own indented line, in the order
    // the checks found them.
    return ::testing::AssertionFailure() << describe(&window).toStdString() << ":\n  "
                                         << problems.join(QStringLiteral("\n  ")).toStdString();
}

} // namespace KestrixTest
