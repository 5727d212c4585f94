// Desktop layer: the one menu bar every document window shows. The program owns one QAction per
// item, named by the item's identifier (its objectName), which windows claim to handle; the
// table below gives each item's menu, caption and shortcut. What is enabled, shown or renamed is
// worked out anew on every enabling pass (MenuStates), not when a menu opens, so shortcuts never
// depend on an opened menu.
#pragma once

#include <QKeySequence>
#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <set>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;

struct MenuItemSpec {
    const char* menu; // the menu's title
    const char* id;   // the identifier windows claim
    const char* text;
    const char* shortcut = ""; // portable text form, "" for none
    bool separatorBefore = false;
    bool checkable = false;
    bool hiddenAtStart = false;
};

// What an enabling pass decided for one item.
struct MenuItemState {
    bool enabled = false;
    bool visible = true;
    bool checked = false;
    QString text;
    QKeySequence shortcut;
};

// The states of every item during one pass; unknown identifiers are a programming error.
class MenuStates {
public:
    MenuItemState& operator[](const QString& id);
    [[nodiscard]] const MenuItemState& at(const QString& id) const;
    [[nodiscard]] const std::map<QString, MenuItemState>& all() const noexcept { return myStates; }
    std::map<QString, MenuItemState>& all() noexcept { return myStates; }

private:
    std::map<QString, MenuItemState> myStates;
};

// A window (or the program) that handles menu items.
class MenuHandler {
public:
    virtual ~MenuHandler() = default;
    // Sets the states of the items it handles; others stay as they are.
    virtual void enableMenuItems(MenuStates& states) = 0;
    // Runs the item; false when it is not this handler's.
    virtual bool menuItemChosen(const QString& id) = 0;
};

class AppMenus : public QObject {
    Q_OBJECT
public:
    // The menu titles in the order of the bar.
    static const std::vector<const char*>& menuTitles();
    static const std::vector<MenuItemSpec>& items();
    // An item has two variants, the one shown decided by the Alt key.
    static bool isAltVariant(const QString& id);

    AppMenus();
    ~AppMenus() override;

    [[nodiscard]] QAction* action(const QString& id) const;
    // Puts the menus into a window's menu bar; the actions are the program's, shared by all.
    void fill(QMenuBar& bar);
    // Applies the states; remembers the last ones (hidden items keep their shortcut there).
    void apply(const MenuStates& states);
    [[nodiscard]] const MenuStates& current() const noexcept { return myCurrent; }
    // A fresh pass: every item disabled, with its caption and shortcut of the table, and visible
    // unless hidden at start or hidden since (setHidden).
    [[nodiscard]] MenuStates initialStates() const;
    // Hides an item for good (items of features this copy has not got); its separator follows.
    void setHidden(const QString& id, bool hidden);

Q_SIGNALS:
    // A menu is about to show: the states are to be worked out now.
    void aboutToShow();
    // An enabled, visible item was chosen.
    void chosen(const QString& id);

private:
    [[nodiscard]] std::set<QChar> takenMnemonics(const char* menu, const QString& except) const;

    std::map<QString, QAction*> myActions; // owned through QObject children
    std::map<QString, QAction*> mySeparators;
    std::map<QString, bool> myHidden;
    MenuStates myCurrent;
};
