// Desktop layer: a document window: it shows the program's menu bar, claims the menu items it
// handles, and has the menu items worked out again when it becomes active or stops being so.
// Of the items with an Alt variant only the variant matching the Alt key shows in the menu; the
// hidden one (a hidden action takes no shortcut) keeps its shortcut through the window.
#pragma once

#include "desktop/menuitems.h"

#include <QMainWindow>

#include <utility>
#include <vector>

class OVDesktopApp;
class QShortcut;

class DocumentWindow : public QMainWindow, public MenuHandler {
    Q_OBJECT
public:
    explicit DocumentWindow(OVDesktopApp& app, QWidget* parent = nullptr);
    ~DocumentWindow() override;

    void enableMenuItems(MenuStates& /*states*/) override {}
    bool menuItemChosen(const QString& /*id*/) override { return false; }

protected:
    [[nodiscard]] OVDesktopApp& app() const noexcept { return myApp; }
    void changeEvent(QEvent* event) override;

private:
    void updateHiddenShortcuts();

    OVDesktopApp& myApp;
    std::vector<std::pair<QString, QShortcut*>> myHiddenShortcuts;
};
