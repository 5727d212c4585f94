// Desktop layer: the program object that every desktop program of the framework builds on. It
// names the program, installs the standard error handling (the log remembers its last entries,
// errors go to message boxes and the log file), runs the program's start-up, completes it once
// the event loop runs, and owns the menu bar's items: it works out which are enabled, shown and
// named how (on a menu's opening, a window's activation and whenever the program asks), and
// hands a chosen item to the active window before handling it itself. Main thread only.
#pragma once

#include "core/log.h"
#include "core/variant.h"
#include "desktop/desktopsetup.h"
#include "desktop/menuitems.h"

#include <QObject>
#include <QTimer>

#include <memory>
#include <string>

class LogWindow;
class OVErrorWindow;
class OVErrorWindowPopper;
class QWidget;
class WindowHider;

class OVDesktopApp : public QObject, public MenuHandler {
    Q_OBJECT
public:
    explicit OVDesktopApp(DesktopSetup setup);
    ~OVDesktopApp() override;

    // Runs the start-up in order; the event loop completes it.
    void open();
    [[nodiscard]] bool openingComplete() const noexcept { return myOpeningComplete; }

    [[nodiscard]] AppMenus& menus() noexcept { return myMenus; }
    [[nodiscard]] const DesktopSetup& setup() const noexcept { return mySetup; }
    // Works the menu items out again soon (several requests make one pass).
    void requestEnabling();
    // Works the menu items out now.
    void runEnabling();
    // Runs an item: the active window's handler, else the program's.
    void choose(const QString& id);

    [[nodiscard]] bool altDown() const;
    [[nodiscard]] bool networkUp() const;
    [[nodiscard]] bool helpRegistered() const noexcept { return myHelpRegistered; }
    // Opens a page of the help; false when there is no help.
    bool openHelp(const QString& page = QStringLiteral("index.html")) const;

    // The error window, the log window and the error options; each window made on first use.
    [[nodiscard]] OVErrorWindowPopper& errorPopper() const noexcept { return *myErrorPopper; }
    [[nodiscard]] OVErrorWindow& errorWindow();
    [[nodiscard]] LogWindow& logWindow();
    [[nodiscard]] WindowHider& windowHider() const noexcept { return *myHider; }
    void showLogWindow();
    // Shows the window in front of the others, as the active one.
    static void bringToFront(QWidget& window);
    void showErrorOptions();

    // The display preferences' value; null before the data is open.
    [[nodiscard]] static OVVariant displayPref(const std::string& key);
    static void setDisplayPref(const std::string& key, const OVVariant& value);

Q_SIGNALS:
    // The menu items' states were applied.
    void menusApplied();

protected:
    [[nodiscard]] virtual std::string Name() const { return {}; }
    // The program's own start-up: its data, then the rest once the display defaults are set.
    virtual void OpenData() {}
    virtual void Open() {}
    virtual void OpeningIsCompleteHook() {}
    virtual void showMainWindow() {}
    // Whether the preferences can be shown, and showing them.
    [[nodiscard]] virtual bool hasPreferences() const { return false; }
    virtual void showPrefs() {}

    void enableMenuItems(MenuStates& states) override;
    bool menuItemChosen(const QString& id) override;

private:
    void SetStandardErrorHandling();
    void SetDisplayDefaults();
    void OpeningIsComplete();
    void enableWindowItems(MenuStates& states) const;
    void enableEditItems(MenuStates& states) const;
    void enableHelpItems(MenuStates& states) const;
    bool chooseWindowItem(const QString& id);
    bool chooseEditItem(const QString& id);
    bool chooseHelpItem(const QString& id);
    void showAbout();
    void showMemory();
    void takePicture();
    void presentError(const OVLogEntry& entry, const std::string& logText);

    DesktopSetup mySetup;
    AppMenus myMenus;
    std::unique_ptr<WindowHider> myHider;
    std::shared_ptr<OVErrorWindowPopper> myErrorPopper;
    std::unique_ptr<OVErrorWindow> myErrorWindow;
    std::unique_ptr<LogWindow> myLogWindow;
    std::unique_ptr<QTimer> myPostLaunch;
    QTimer myEnablingTimer;
    bool myOpeningComplete = false;
    bool myHelpRegistered = false;
};
