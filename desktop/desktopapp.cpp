/*
 * Runs the desktop application shell: the start-up order, how errors are shown, and the cycle of
 * enabling and choosing menu items. open() names the app, installs the error handlers, opens the
 * data, writes the first-run display values, and calls the subclass's Open. It then schedules
 * OpeningIsComplete on a one-millisecond timer. runEnabling recomputes the menu states, either at
 * once when a menu is about to show or from a zero-interval single-shot timer that focus changes
 * and choices restart, so a burst of requests collapses into one pass. The app fills the states
 * first, and an active window that is a MenuHandler may then change them. Choices go to the active
 * window first and fall back to the app's own items.
 */
#include "desktop/desktopapp.h"

#include "core/folders.h"
#include "core/log.h"
#include "desktop/erroroptions.h"
#include "desktop/errorwindow.h"
#include "desktop/errorwindowpopper.h"
#include "desktop/logwindow.h"
#include "desktop/windowbounds.h"
#include "desktop/windowhider.h"
#include "persistence/model.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QNetworkInformation>
#include <QNetworkInterface>
#include <QUrl>

namespace {

// The items that need the publisher's web site, and the page each opens there.
const std::vector<std::pair<const char*, const char*>> kWebItems = {
    {"HelpSendRequestMenu", "support"},
    {"GoVersionsMenu", "versions"},
    {"HelpVersionHistoryMenu", "history"},
    {"HelpDownloadMenu", "download"},
    {"GoIncompatibilitiesMenu", "incompatibilities"},
    {"GoOrvaleMenu", ""},
};

// Fallback when no reachability is known: an interface that is up, running and not loopback counts
// as online, which shows only a local link and not a reachable internet.
bool someInterfaceUp() {
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (flags.testFlag(QNetworkInterface::IsUp) &&
            flags.testFlag(QNetworkInterface::IsRunning) &&
            !flags.testFlag(QNetworkInterface::IsLoopBack))
            return true;
    }
    return false;
}

// The editing operations a focused text field offers, by item.
const std::vector<std::pair<const char*, const char*>> kEditSlots = {
    {"EditUndo", "undo"},   {"EditRedo", "redo"},   {"EditCut", "cut"},
    {"EditCopy", "copy"},   {"EditPaste", "paste"}, {"EditSelectAll", "selectAll"},
    {"EditClear", "clear"},
};

// Looks up a no-argument method by name in the object's meta-object, e.g. "copy" becomes "copy()".
// A null object or an unknown method gives false; only methods registered with the meta-object are
// found.
bool hasSlot(const QObject* object, const char* name) {
    return object && object->metaObject()->indexOfMethod(
                         QMetaObject::normalizedSignature((std::string(name) + "()").c_str())) >= 0;
}

// The front document window: the first visible main window.
QMainWindow* frontDocumentWindow() {
    // The active main window is preferred; otherwise the first visible one in the order
    // topLevelWidgets() returns.
    if (auto* active = qobject_cast<QMainWindow*>(QApplication::activeWindow()))
        return active;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<QMainWindow*>(widget); window && window->isVisible())
            return window;
    }
    return nullptr;
}

} // namespace

OVDesktopApp::OVDesktopApp(DesktopSetup setup)
    : mySetup(std::move(setup)),
      myHider(std::make_unique<WindowHider>(mySetup.frontmost, mySetup.beep)) {
    // A single-shot timer with a zero interval: the pass runs once control returns to the event
    // loop, so several requests before then give one pass.
    myEnablingTimer.setSingleShot(true);
    myEnablingTimer.setInterval(0);
    connect(&myEnablingTimer, &QTimer::timeout, this, &OVDesktopApp::runEnabling);
    connect(&myMenus, &AppMenus::aboutToShow, this, &OVDesktopApp::runEnabling);
    connect(&myMenus, &AppMenus::chosen, this, &OVDesktopApp::choose);
    // Focus changes only request a pass, while a menu about to show runs one at once so it never
    // shows stale states.
    connect(qApp, &QApplication::focusChanged, this, &OVDesktopApp::requestEnabling);
}

OVDesktopApp::~OVDesktopApp() {
    // Closing a window changes the focus, which asks for an enabling pass: the windows go while
    // the timer is still there.
    myLogWindow.reset();
    myErrorWindow.reset();
    // The popper is removed from event listening only if SetStandardErrorHandling made one.
    if (myErrorPopper)
        OVEventGlobals::stopListening(myErrorPopper.get());
}

void OVDesktopApp::open() {
    try {
        const std::string name = Name();
        // An empty Name() falls back to "Untitled Application".
        OVFramework::instance().setName(name.empty() ? "Untitled Application" : name);
        SetStandardErrorHandling();
        // Help counts as available only when index.html exists in the help folder; openHelp and
        // the help items check this flag.
        myHelpRegistered = QFileInfo::exists(mySetup.helpFolder + QStringLiteral("/index.html"));
        OpenData();
        SetDisplayDefaults();
        Open();
        // The popper exists here because SetStandardErrorHandling ran above; a stored level
        // replaces the Warning level it was made with.
        if (const OVVariant level = displayPref("ErrorWindowLevel"); !level.isNull())
            myErrorPopper->setLevel(OVErrorWindowPopper::levelFromSetting(level.toInt()));
        runEnabling();
    } catch (...) {
        // A failure in any step above skips the remaining steps and goes to the
        // unhandled-exception handler; the post-launch timer below is still started.
        OVLog::HandleUnhandledException(std::current_exception());
    }
    myPostLaunch = std::make_unique<QTimer>();
    myPostLaunch->setSingleShot(true);
    // A 1 ms single-shot timer runs OpeningIsComplete after the event loop takes over, not inside
    // open().
    myPostLaunch->setInterval(1);
    connect(myPostLaunch.get(), &QTimer::timeout, this, &OVDesktopApp::OpeningIsComplete);
    myPostLaunch->start();
}

void OVDesktopApp::SetStandardErrorHandling() {
    OVLog::log().remember(40);
    // Warning is the popper's starting level; the entries it passes are shown through
    // presentError, which creates the error window on first use.
    myErrorPopper = std::make_shared<OVErrorWindowPopper>(
        OVException::Warning, this, [this](const OVLogEntry& entry, const std::string& logText) {
            presentError(entry, logText);
        });
    OVLog::AddHandler(myErrorPopper);
    // A console printer is added only when no handler by that name is installed, so a repeated
    // call adds no second one.
    if (!OVLog::handler("SystemConsolePrinter"))
        OVLog::AddHandler(std::make_shared<OVSystemConsolePrinter>());
    OVLog::setBugReportAddress(mySetup.bugReportAddress.toStdString());
}

void OVDesktopApp::presentError(const OVLogEntry& entry, const std::string& logText) {
    errorWindow().addError(entry, logText);
}

OVErrorWindow& OVDesktopApp::errorWindow() {
    // Made on first use; its actions open the log window and the error options.
    if (!myErrorWindow)
        myErrorWindow = std::make_unique<OVErrorWindow>(
            *myHider,
            OVErrorWindow::Actions{[this] { showLogWindow(); }, [this] { showErrorOptions(); }});
    return *myErrorWindow;
}

LogWindow& OVDesktopApp::logWindow() {
    if (!myLogWindow)
        myLogWindow = std::make_unique<LogWindow>([this] { showErrorOptions(); });
    return *myLogWindow;
}

void OVDesktopApp::bringToFront(QWidget& window) {
    window.show();
    window.raise();
    window.activateWindow();
}

void OVDesktopApp::showLogWindow() {
    bringToFront(logWindow());
}

void OVDesktopApp::showErrorOptions() {
    // A modal dialog on the stack over whatever window is active; it works on the popper, so
    // SetStandardErrorHandling must have run first.
    ErrorOptionsWindow options(*myErrorPopper, QApplication::activeWindow());
    options.exec();
}

// The display preferences live in the data opened by OpenData(), so their first-run values are
// written after it. "DefaultsSet" is the same key as the "defaultsSet" of the program's own
// first-run values: both sets are written once, on the first start.
void OVDesktopApp::SetDisplayDefaults() {
    // The first-run values are written only while DefaultsSet is false; this method does not set
    // DefaultsSet itself.
    if (displayPref("DefaultsSet").toBool())
        return;
    setDisplayPref("ErrorWindowLevel", OVException::Warning);
    setDisplayPref("DebugMode", false);
    setDisplayPref("BeepOnError", true);
    setDisplayPref("alertInBG", true);
}

void OVDesktopApp::OpeningIsComplete() {
    // Releasing the pointer and using deleteLater keeps the timer alive until its signal returns,
    // whereas a reset would delete the sender during its own emission.
    myPostLaunch.release()->deleteLater(); // this runs inside the timer's own signal
    OpeningIsCompleteHook();
    // The flag is set only after the hook returns, so the hook still sees opening as incomplete.
    myOpeningComplete = true;
}

OVVariant OVDesktopApp::displayPref(const std::string& key) {
    const OVModelPtr prefs = OVModelGlobals::model("displayPrefs");
    // Without a displayPrefs model, reads give a null OVVariant and setDisplayPref drops its
    // write.
    return prefs ? prefs->value(key) : OVVariant();
}

void OVDesktopApp::setDisplayPref(const std::string& key, const OVVariant& value) {
    if (const OVModelPtr prefs = OVModelGlobals::model("displayPrefs"))
        prefs->setValue(key, value);
}

void OVDesktopApp::requestEnabling() {
    myEnablingTimer.start();
}

void OVDesktopApp::runEnabling() {
    // Stopping the timer cancels a pending request that this pass already covers.
    myEnablingTimer.stop();
    // Each pass starts from the menus' initial states, so nothing carries over from an earlier
    // pass. An exception from the app or the window is logged, the states filled before it are
    // kept, and the states are applied anyway.
    MenuStates states = myMenus.initialStates();
    try {
        enableMenuItems(states);
        if (auto* window = dynamic_cast<MenuHandler*>(QApplication::activeWindow()))
            window->enableMenuItems(states);
    } catch (...) {
        OVLog::process(std::current_exception(), "OVDesktopApp.EnableMenuItems", false);
    }
    myMenus.apply(states);
    Q_EMIT menusApplied();
}

void OVDesktopApp::choose(const QString& id) {
    try {
        auto* window = dynamic_cast<MenuHandler*>(QApplication::activeWindow());
        // The active window gets the item first; the app handles it only when there is no
        // MenuHandler window or that window returns false.
        if (!(window && window->menuItemChosen(id)))
            menuItemChosen(id);
    } catch (...) {
        OVLog::process(std::current_exception(), "OVDesktopApp.MenuHandler " + id.toStdString(),
                       false);
    }
    // Every choice, whether handled or failed, schedules a new enabling pass.
    requestEnabling();
}

bool OVDesktopApp::altDown() const {
    const Qt::KeyboardModifiers modifiers =
        mySetup.modifiers ? mySetup.modifiers() : QGuiApplication::queryKeyboardModifiers();
    return modifiers.testFlag(Qt::AltModifier);
}

bool OVDesktopApp::networkUp() const {
    // The setup's test comes first if it has one, then the platform's reachability. The interface
    // scan runs only when no backend loads or the backend reports Unknown. Example: Local or Site
    // reachability counts as up, since only Disconnected counts as down.
    if (mySetup.networkUp)
        return mySetup.networkUp();
    if (QNetworkInformation::loadDefaultBackend()) {
        const auto reachability = QNetworkInformation::instance()->reachability();
        if (reachability != QNetworkInformation::Reachability::Unknown)
            return reachability != QNetworkInformation::Reachability::Disconnected;
    }
    return someInterfaceUp();
}

bool OVDesktopApp::openHelp(const QString& page) const {
    // Returns false without opening anything when open() found no index.html; otherwise it returns
    // whether the desktop service opened the page.
    if (!myHelpRegistered)
        return false;
    return QDesktopServices::openUrl(
        QUrl::fromLocalFile(mySetup.helpFolder + QLatin1Char('/') + page));
}

void OVDesktopApp::enableMenuItems(MenuStates& states) {
    states[QStringLiteral("FileQuit")].enabled = true;
    states[QStringLiteral("FileClose")].enabled = QApplication::activeWindow() != nullptr;
    states[QStringLiteral("AppleAbout")].enabled = true;
    // With no preferences, the item is relabelled "No Preferences" and disabled.
    if (!hasPreferences())
        states[QStringLiteral("EditPreferences")].text = QStringLiteral("No Preferences");
    states[QStringLiteral("EditPreferences")].enabled = hasPreferences();
    enableWindowItems(states);
    enableEditItems(states);
    enableHelpItems(states);
}

void OVDesktopApp::enableWindowItems(MenuStates& states) const {
    // Minimize, zoom, take picture and bring all to front need a front document window; the main
    // and log items are always on.
    const bool front = frontDocumentWindow() != nullptr;
    for (const char* id : {"WindowMinimize", "WindowZoom", "WindowTakePictureMenu"})
        states[QLatin1String(id)].enabled = front;
    states[QStringLiteral("WindowBringAllToFront")].enabled = front;
    states[QStringLiteral("WindowMainMenu")].enabled = true;
    states[QStringLiteral("WindowLogMenu")].enabled = true;
    MenuItemState& memory = states[QStringLiteral("WindowMemoryMenu")];
    // The memory item shows only in debug mode, and it is enabled whenever it shows.
    memory.visible = OVLog::debugMode();
    memory.enabled = true;
}

void OVDesktopApp::enableEditItems(MenuStates& states) const {
    QWidget* focus = QApplication::focusWidget();
    auto* field = qobject_cast<QLineEdit*>(focus);
    for (const auto& [id, slot] : kEditSlots) {
        // An item is enabled when the focused widget has the slot. A focused QLineEdit narrows
        // this: undo and redo follow its history, cut and copy need a selection, paste and clear
        // need it writable, and select all stays on. Other widgets that have the slot are enabled
        // without further checks.
        bool enabled = hasSlot(focus, slot);
        if (field && enabled) {
            const std::string name(slot);
            if (name == "undo")
                enabled = field->isUndoAvailable();
            else if (name == "redo")
                enabled = field->isRedoAvailable();
            else if (name == "cut" || name == "copy")
                enabled = field->hasSelectedText();
            else if (name == "paste" || name == "clear")
                enabled = !field->isReadOnly();
        }
        states[QLatin1String(id)].enabled = enabled;
    }
}

void OVDesktopApp::enableHelpItems(MenuStates& states) const {
    for (const char* id : {"HelpMainMenu", "HelpWithWindowMenu", "HelpSupportMenu"})
        states[QLatin1String(id)].enabled = myHelpRegistered;
    // Holding Alt enables the web items even when the network looks down.
    const bool online = altDown() || networkUp();
    for (const auto& [id, page] : kWebItems) {
        MenuItemState& item = states[QLatin1String(id)];
        // A web item hidden by an earlier setting stays hidden, and every web item is hidden when
        // no web address is set.
        item.visible = item.visible && !mySetup.webAddress.isEmpty();
        item.enabled = online;
    }
    const bool betas = displayPref("AlertBetas").toBool();
    MenuItemState& alertBetas = states[QStringLiteral("menuAlertBetas")];
    // Holding Alt shows the betas item even when the preference is off; its check mark follows the
    // preference.
    alertBetas.visible = altDown() || betas;
    alertBetas.checked = betas;
    alertBetas.enabled = true;
}

bool OVDesktopApp::menuItemChosen(const QString& id) {
    if (id == QLatin1String("FileQuit")) {
        QApplication::closeAllWindows();
        QCoreApplication::quit();
    } else if (id == QLatin1String("FileClose")) {
        if (QWidget* window = QApplication::activeWindow())
            window->close();
    } else if (id == QLatin1String("AppleAbout")) {
        showAbout();
    } else if (id == QLatin1String("EditPreferences")) {
        showPrefs();
    } else {
        // Ids outside these four are tried as window, edit and help items, in that order; false
        // means none of them claimed the id.
        return chooseWindowItem(id) || chooseEditItem(id) || chooseHelpItem(id);
    }
    return true;
}

bool OVDesktopApp::chooseWindowItem(const QString& id) {
    QMainWindow* front = frontDocumentWindow();
    // Minimize or zoom with no front window reaches the final else and returns false, so the id
    // goes on to the edit and help lists and is claimed by neither.
    if (id == QLatin1String("WindowMinimize") && front) {
        front->showMinimized();
    } else if (id == QLatin1String("WindowZoom") && front) {
        front->isMaximized() ? front->showNormal() : front->showMaximized();
    } else if (id == QLatin1String("WindowBringAllToFront")) {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible())
                widget->raise();
        }
    } else if (id == QLatin1String("WindowTakePictureMenu")) {
        takePicture();
    } else if (id == QLatin1String("WindowMainMenu")) {
        showMainWindow();
    } else if (id == QLatin1String("WindowLogMenu")) {
        showLogWindow();
    } else if (id == QLatin1String("WindowMemoryMenu")) {
        showMemory();
    } else {
        return false;
    }
    return true;
}

bool OVDesktopApp::chooseEditItem(const QString& id) {
    for (const auto& [item, slot] : kEditSlots) {
        if (id == QLatin1String(item)) {
            // A matching edit item is claimed even when the focused widget lacks the slot, so it
            // is never tried as a help item.
            if (QWidget* focus = QApplication::focusWidget(); hasSlot(focus, slot))
                QMetaObject::invokeMethod(focus, slot);
            return true;
        }
    }
    return false;
}

bool OVDesktopApp::chooseHelpItem(const QString& id) {
    if (id == QLatin1String("HelpMainMenu")) {
        openHelp();
    } else if (id == QLatin1String("HelpWithWindowMenu")) {
        openHelp(QStringLiteral("index23.html"));
    } else if (id == QLatin1String("HelpSupportMenu")) {
        openHelp(QStringLiteral("support.html"));
    } else if (id == QLatin1String("menuAlertBetas")) {
        // Flips the stored preference; the next enabling pass updates the check mark.
        setDisplayPref("AlertBetas", !displayPref("AlertBetas").toBool());
    } else {
        for (const auto& [item, page] : kWebItems) {
            if (id == QLatin1String(item)) {
                // The page is appended to the web address after a slash; the item with an empty
                // page opens the address with a trailing slash.
                QDesktopServices::openUrl(
                    QUrl(mySetup.webAddress + QLatin1Char('/') + QLatin1String(page)));
                return true;
            }
        }
        return false;
    }
    return true;
}

void OVDesktopApp::showAbout() {
    QMessageBox::about(QApplication::activeWindow(), QStringLiteral("About Kestrix"),
                       QStringLiteral("<b>Kestrix</b> %1<p>A junk-mail filter for your desktop, "
                                      "with Kestrix Agent collecting and filtering your mail in "
                                      "the background.</p>")
                           .arg(QStringLiteral(KESTRIX_VERSION)));
}

// Resident memory, as the kernel counts it.
void OVDesktopApp::showMemory() {
    // Reads the VmRSS line of /proc/self/status, so a value appears only where that file exists;
    // otherwise, or when the line is missing, the box shows "unknown". The kernel's unit text is
    // kept, e.g. "52344 kB".
    QFile status(QStringLiteral("/proc/self/status"));
    QString resident = QStringLiteral("unknown");
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                resident = QString::fromLatin1(line.mid(6).trimmed());
        }
    }
    QMessageBox box(QMessageBox::Information, QStringLiteral("Memory"),
                    QStringLiteral("Resident memory: %1").arg(resident), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setObjectName(QStringLiteral("MemoryWindow"));
    box.exec();
}

void OVDesktopApp::takePicture() {
    // Does nothing when there is no front document window.
    if (QMainWindow* front = frontDocumentWindow())
        OVModelEditorGlobals::savePicture(*front);
}
