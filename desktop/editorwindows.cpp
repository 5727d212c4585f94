/*
 * Hooks sender and rule records up to their editors. While an EditorWindows exists, a record's
 * edit request comes here and looks up, by record id, the editor already open on that record in
 * that kind's registry, or makes a new one. A record is loaded only into an editor that is not yet
 * showing. Editors delete themselves on close, and destruction unhooks the records before closing
 * the rest.
 */
#include "desktop/editorwindows.h"

#include "desktop/desktopapp.h"
#include "desktop/rulewindow.h"
#include "desktop/sendersheet.h"
#include "filter/rules.h"
#include "filter/senders.h"

#include <QApplication>

EditorWindows::EditorWindows(OVDesktopApp& app) : myApp(app) {
    // Both hooks capture this, so the destructor clears them before the object goes.
    SenderRecord::setEditor([this](const SenderRecordPtr& record) { editSender(record); });
    RuleFilter::setEditor([this](const RuleFilterPtr& rule) { editRule(rule); });
}

EditorWindows::~EditorWindows() {
    SenderRecord::setEditor({});
    RuleFilter::setEditor({});
    mySenders.closeAll();
    myRules.closeAll();
}

SenderSheet* EditorWindows::senderSheet(std::int64_t id, bool create) {
    return mySenders.getWindow(id, create, [this] {
        // A new sheet's parent is whichever window is active at that moment, or none when no
        // window is active.
        auto* sheet = new SenderSheet(QApplication::activeWindow(), myApp.setup().beep);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        return sheet;
    });
}

SenderSheet& EditorWindows::editSender(const SenderRecordPtr& record) {
    // A null record counts as new (id -1), so it always gets a fresh sheet.
    SenderSheet& sheet = *senderSheet(record ? record->id() : -1, true);
    // The sheet open on this sender keeps what the user typed in it.
    if (sheet.isVisible())
        sheet.raise();
    else
        sheet.edit(record);
    return sheet;
}

RuleFilterWindow* EditorWindows::ruleWindow(std::int64_t id, bool create) {
    return myRules.getWindow(id, create, [this] {
        auto* window = new RuleFilterWindow(myApp);
        window->setAttribute(Qt::WA_DeleteOnClose);
        return window;
    });
}

RuleFilterWindow& EditorWindows::editRule(const RuleFilterPtr& rule) {
    RuleFilterWindow& window = *ruleWindow(rule ? rule->id() : -1, true);
    // The window open on this rule keeps what the user changed in it.
    if (window.isVisible())
        OVDesktopApp::bringToFront(window);
    else
        window.edit(rule);
    return window;
}
