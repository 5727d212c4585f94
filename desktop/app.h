// Desktop layer: Kestrix, the desktop program. Its start-up opens the shared data, launches the
// agent and keeps its log-in entry in line, shows the first window and reports itself ready; at
// quit it quits the agent when nothing needs it. It handles the menu items that concern the
// agent (start and stop filtering, launch and quit it), emptying the trash and the agent's log,
// and keeps the items in line with the agent's state. Main thread only.
#pragma once

#include "desktop/accounterrorwindow.h"
#include "desktop/clientmodule.h"
#include "desktop/desktopapp.h"
#include "link/accountwatcherclient.h"

#include <functional>
#include <memory>

class AccountTester;
class BayesianWindow;
class EditorWindows;
class FetchErrorWindow;
class KestrixCrashWatcher;
class MainWindow;
class SendErrorWindow;
class QWidget;
class StatusWindow;

class App final : public OVDesktopApp {
    Q_OBJECT
public:
    explicit App(DesktopSetup setup = DesktopSetup::forThisProgram());
    ~App() override;

    [[nodiscard]] ClientModule& client() noexcept { return *myClient; }
    // The main window; made on first use.
    [[nodiscard]] MainWindow& mainWindow();
    [[nodiscard]] bool hasMainWindow() const noexcept { return myMainWindow != nullptr; }
    // The status window; made on first use.
    [[nodiscard]] StatusWindow& statusWindow();
    // The account tester that the windows share, and the account error windows; each made on
    // first use.
    [[nodiscard]] AccountTester& accountTester();
    [[nodiscard]] FetchErrorWindow& fetchErrorWindow();
    [[nodiscard]] SendErrorWindow& sendErrorWindow();
    // The Bayesian maintenance window; made on first use.
    [[nodiscard]] BayesianWindow& bayesianWindow();
    // The connected agent, or null; never launches one.
    [[nodiscard]] KestrixAgentPeerPtr connectedAgent() const;

    // Stops filtering when the agent fetches, else starts it; the main window says which.
    void startStopFiltering();
    // At quit: the agent is quit when nothing needs it.
    void close();
    // Asks whether to run the setup assistant again; if so, marks the setup as not done, closes
    // every window and shows the assistant.
    void rerunSUA();

    // The windows of other parts of the program, when they exist: the setup assistant (shown
    // first while the setup was not done) and the preferences.
    void setSetupAssistant(std::function<void()> show) { mySetupAssistant = std::move(show); }
    void setPreferences(std::function<void()> show) { myPreferences = std::move(show); }
    // The preferences' Bayesian page, which the Bayesian maintenance window offers.
    void setShowBayesian(std::function<void()> show) { myShowBayesian = std::move(show); }

protected:
    [[nodiscard]] std::string Name() const override { return "Kestrix Desktop"; }
    void OpenData() override;
    void Open() override;
    void showMainWindow() override;
    [[nodiscard]] bool hasPreferences() const override { return bool(myPreferences); }
    void showPrefs() override;
    void enableMenuItems(MenuStates& states) override;
    bool menuItemChosen(const QString& id) override;

private:
    void OnClientLaunch();
    void setDisplayPrefs();
    // The main window, with a note beside it when no account is enabled.
    void showFirstWindow();
    void showNoAccountsNote();
    [[nodiscard]] AccountErrorWindow::Actions accountErrorActions();
    void enableAgentItems(MenuStates& states) const;
    void openAgentLog() const;

    std::unique_ptr<ClientModule> myClient;
    std::unique_ptr<AccountWatcherClient> myWatcher; // keeps the menu items in line
    std::unique_ptr<MainWindow> myMainWindow;
    std::unique_ptr<StatusWindow> myStatusWindow;
    std::unique_ptr<AccountTester> myAccountTester;
    std::unique_ptr<FetchErrorWindow> myFetchErrorWindow;
    std::unique_ptr<SendErrorWindow> mySendErrorWindow;
    std::unique_ptr<BayesianWindow> myBayesianWindow;
    std::unique_ptr<KestrixCrashWatcher> myCrashWatcher;
    std::unique_ptr<EditorWindows> myEditors; // the sender and rule records' editors
    std::function<void()> mySetupAssistant;
    std::function<void()> myPreferences;
    std::function<void()> myShowBayesian;
};
