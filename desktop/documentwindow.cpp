#include "desktop/documentwindow.h"

#include "desktop/desktopapp.h"

#include <QEvent>
#include <QMenuBar>
#include <QShortcut>

DocumentWindow::DocumentWindow(OVDesktopApp& app, QWidget* parent)
    : QMainWindow(parent), myApp(app) {
    app.menus().fill(*menuBar());
    for (const MenuItemSpec& item : AppMenus::items()) {
        const QString id = QString::fromLatin1(item.id);
        if (!AppMenus::isAltVariant(id))
            continue;
        auto* shortcut = new QShortcut(this);
        shortcut->setObjectName(id + QStringLiteral("Shortcut"));
        connect(shortcut, &QShortcut::activated, this, [this, id] { myApp.choose(id); });
        myHiddenShortcuts.emplace_back(id, shortcut);
    }
    connect(&app, &OVDesktopApp::menusApplied, this, &DocumentWindow::updateHiddenShortcuts);
    updateHiddenShortcuts();
}

DocumentWindow::~DocumentWindow() {
    myApp.requestEnabling();
}

void DocumentWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange)
        myApp.requestEnabling();
    QMainWindow::changeEvent(event);
}

// A window shortcut stands in for an item only while the item is hidden and would be enabled;
// otherwise it has no key, as the item's own shortcut serves and the same key twice would be
// ambiguous.
void DocumentWindow::updateHiddenShortcuts() {
    for (const auto& [id, shortcut] : myHiddenShortcuts) {
        const MenuItemState& state = myApp.menus().current().at(id);
        shortcut->setKey(!state.visible && state.enabled ? state.shortcut : QKeySequence());
    }
}
