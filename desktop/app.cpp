/*
 * Wires the desktop program together. The constructor makes the client module with hooks that
 * refresh menu enabling and route fetch and send errors to their windows, plus a watcher that asks
 * for enabling on every agent event. Most windows and the shared account tester are made lazily on
 * first use; the destructor resets them in a fixed order, the client last. Open runs start-up in
 * order: display defaults, crash watcher, upgrade, version setting, mail client integration,
 * watcher start, agent start, and the first window. enableMenuItems sets visibility, enabling,
 * text and shortcuts from the agent's state, while menuItemChosen acts on items and passes the
 * rest to the main window and then the base class.
 */
#include "desktop/app.h"

#include "core/folders.h"
#include "core/log.h"
#include "desktop/accountsheets.h"
#include "desktop/accounttester.h"
#include "desktop/bayesianwindow.h"
#include "desktop/crashwatcher.h"
#include "desktop/editorwindows.h"
#include "desktop/errorskiplist.h"
#include "desktop/errorwindowpopper.h"
#include "desktop/fetcherrorwindow.h"
#include "desktop/mainwindow.h"
#include "desktop/noaccountsnote.h"
#include "desktop/senderrorwindow.h"
#include "desktop/smtptestsheet.h"
#include "desktop/statuswindow.h"
#include "desktop/upgrading.h"
#include "localmail/mailclientsmodule.h"
#include "model/coremodels.h"
#include "model/emailtable.h"
#include "model/settings.h"
#include "retrieval/accountmodels.h"
#include "retrieval/outaccounts.h"
#include "startup/programdata.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

// The icons are compiled into this library; a static library registers them itself.
static void initResources() {
    // The constructor calls this before anything else, so the bundled icons are registered before
    // any window asks for them.
    Q_INIT_RESOURCE(kestrix);
}

namespace {

// Any news of the agent may change what the menu items offer.
class EnablingWatcher final : public AccountWatcherClient {
public:
    EnablingWatcher(AgentLocator& locator, OVDesktopApp& app)
        : AccountWatcherClient(locator), myApp(app) {}
    // The base class sees the event first; then every event, of whatever kind, requests an
    // enabling pass.
    void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* broadcaster) override {
        AccountWatcherClient::handleOVEvent(event, broadcaster);
        myApp.requestEnabling();
    }

private:
    OVDesktopApp& myApp;
};

// The same path serves the menu item's enabling check and opening the log.
QString agentLogFile() {
    return OVFolders::logsFolder() + QStringLiteral("/Kestrix Agent.log");
}

// False when there is no settings model, so a missing database reads as not set.
bool settingIsTrue(const char* key) {
    const SettingsDBModelPtr settings = CoreModels::SettingsModel();
    return settings && settings->value(std::string(key)).toBool();
}

} // namespace

App::App(DesktopSetup setup) : OVDesktopApp(std::move(setup)) {
    initResources();
    AgentPeerHooks hooks;
    // The start/stop item follows the agent at once: a key pressed before a later pass would
    // still find the item's old shortcut (Ctrl+. for Ctrl+T) and do nothing. While the client
    // goes away at the end, nothing is enabled.
    hooks.fetchingChanged = [this](bool) {
        if (myClient)
            runEnabling();
    };
    // Each hook fetches its error window through the lazy getter, so the window is made on the
    // first error it must show.
    hooks.showFetchError = [this](std::int64_t accountID, int number, const std::string& message) {
        fetchErrorWindow().showError(accountID, message, number);
    };
    hooks.showSendError = [this](std::int64_t accountID, int number, const std::string& message) {
        sendErrorWindow().showSendError(accountID, message, number);
    };
    // The client comes before the watcher, which takes the client's agent locator; the editors
    // take the whole app.
    myClient = std::make_unique<ClientModule>(this->setup(), std::move(hooks));
    myWatcher = std::make_unique<EnablingWatcher>(myClient->agentLocator(), *this);
    myEditors = std::make_unique<EditorWindows>(*this);
}

App::~App() {
    // The error windows go before the account tester they were given. The windows go before the
    // watcher and the client whose locator they use, and the client goes last.
    myBayesianWindow.reset();
    mySendErrorWindow.reset();
    myFetchErrorWindow.reset();
    myAccountTester.reset();
    myStatusWindow.reset();
    myMainWindow.reset();
    myWatcher.reset();
    myClient.reset();
}

MainWindow& App::mainWindow() {
    if (!myMainWindow)
        myMainWindow = std::make_unique<MainWindow>(*this);
    return *myMainWindow;
}

StatusWindow& App::statusWindow() {
    if (!myStatusWindow)
        myStatusWindow = std::make_unique<StatusWindow>(myClient->agentLocator());
    return *myStatusWindow;
}

// One tester serves every caller; its help requests go through the app's own openHelp.
AccountTester& App::accountTester() {
    if (!myAccountTester)
        myAccountTester = std::make_unique<AccountTester>(
            myClient->agentLocator(), [this](const QString& page) { openHelp(page); });
    return *myAccountTester;
}

// Each error window gets its own copy. The more-options action picks the incoming or outgoing
// options sheet by the record's runtime type and does nothing for any other record.
AccountErrorWindow::Actions App::accountErrorActions() {
    return {.openHelp = [this](const QString& page) { openHelp(page); },
            .showOptions = [this] { showErrorOptions(); },
            .moreOptions =
                [](QWidget& window, const OVRecordPtr& account) {
                    if (const auto incoming = std::dynamic_pointer_cast<AccountRecord>(account))
                        AccountSheets::editIncomingOptions(incoming, &window);
                    else if (const auto outgoing =
                                 std::dynamic_pointer_cast<OutAccountRecord>(account))
                        AccountSheets::editOutgoingOptions(outgoing, &window);
                }};
}

// Making this window also makes the account tester if it doesn't exist yet, since the tester is
// passed in.
FetchErrorWindow& App::fetchErrorWindow() {
    if (!myFetchErrorWindow)
        myFetchErrorWindow = std::make_unique<FetchErrorWindow>(
            windowHider(), accountErrorActions(), accountTester());
    return *myFetchErrorWindow;
}

SendErrorWindow& App::sendErrorWindow() {
    if (!mySendErrorWindow)
        mySendErrorWindow = std::make_unique<SendErrorWindow>(
            windowHider(), accountErrorActions(),
            [this](QWidget& window, const OVRecordPtr& account) {
                // Only an outgoing account record gets a send test; any other record is ignored.
                if (const auto outgoing = std::dynamic_pointer_cast<OutAccountRecord>(account))
                    SmtpTestSheet::sendTest(outgoing, &window, client());
            });
    return *mySendErrorWindow;
}

BayesianWindow& App::bayesianWindow() {
    if (!myBayesianWindow) {
        BayesianWindow::Actions actions;
        // Throws when the agent still runs after the kill, so the Bayesian window's
        // withAgentStopped catches it and leaves the corpus untouched.
        actions.stopAgent = [this] {
            myClient->killAgent();
            if (myClient->isAgentRunning())
                throw OVException("Kestrix Agent still runs after it was asked to quit.");
        };
        actions.startAgent = [this] { myClient->launchAgent(); };
        // Read at click time, so a page set after this window was made still opens.
        actions.showBayesian = [this] {
            if (myShowBayesian)
                myShowBayesian();
        };
        myBayesianWindow = std::make_unique<BayesianWindow>(std::move(actions));
    }
    return *myBayesianWindow;
}

KestrixAgentPeerPtr App::connectedAgent() const {
    // Only the locator's current peer cast to the agent's type; null when none is connected or the
    // peer is another kind.
    return std::dynamic_pointer_cast<KestrixAgentPeer>(myClient->agentLocator().RemoteApp());
}

void App::OpenData() {
    ProgramData::open();
}

void App::Open() {
    OnClientLaunch();
}

void App::OnClientLaunch() {
    OVFramework::instance().setName("Kestrix Desktop");
    setDisplayPrefs();
    myCrashWatcher = std::make_unique<KestrixCrashWatcher>();
    // Upgrading runs before the stored version is overwritten with this build's version; the first
    // window shows only after the agent was started.
    Upgrading::UpgradeIfNecessary(setup().shippedScripts);
    if (const SettingsDBModelPtr settings = CoreModels::SettingsModel())
        settings->setValue(std::string(SettingsKeys::AppVersion), std::string(KESTRIX_VERSION));
    OVLog::AddDebugEntry("Initializing mail client integration.");
    MailClientsModule::MailClientModuleInit(setup().shippedScripts);
    myWatcher->Start();
    myClient->startAgent();
    if (helpRegistered())
        OVLog::AddDebugEntry("Help registered.");
    showFirstWindow();
    OVLog::AddLogEntry("Kestrix Client v. " KESTRIX_VERSION " ready.");
}

void App::setDisplayPrefs() {
    // Defaults are written once: the flag is stored last, and on later launches it stops the
    // user's choices from being overwritten.
    if (!displayPref("defaultsSet").toBool()) {
        setDisplayPref("searchField", std::string("All But Trash"));
        setDisplayPref("beepOnError", true);
        setDisplayPref("alertInBG", true);
        setDisplayPref("ShowMailboxesDrawer", true);
        setDisplayPref("defaultsSet", true);
    }
    (void)ErrorSkipList::model();
    menus().setHidden(QStringLiteral("MessageReFilter"), true);
}

void App::showFirstWindow() {
    // The assistant replaces the main window only when setup isn't done and an assistant is
    // registered; without one, the main window shows anyway.
    if (!settingIsTrue(SettingsKeys::SetupAssistantDone) && mySetupAssistant) {
        mySetupAssistant();
        return;
    }
    showMainWindow();
    // The note shows only when the accounts table exists and no account in it is enabled; a
    // missing table shows no note.
    if (const AccountsTablePtr accounts = AccountModels::accountsTable();
        accounts && !accounts->someAccountEnabled())
        showNoAccountsNote();
}

void App::showNoAccountsNote() {
    // Left empty without preferences, so the note gets no way to open them.
    std::function<bool()> openPreferences;
    if (hasPreferences())
        openPreferences = [this] {
            showPrefs();
            return true;
        };
    // The main window owns the note, which deletes itself when closed.
    auto* note = new NoAccountsNote(std::move(openPreferences), &mainWindow());
    note->show();
}

void App::showMainWindow() {
    bringToFront(mainWindow());
}

void App::showPrefs() {
    if (myPreferences)
        myPreferences();
}

void App::startStopFiltering() {
    const KestrixAgentPeerPtr agent = connectedAgent();
    // The choice uses the state before the request: while fetching it stops all, and the status
    // then reads "Stopping...".
    const bool fetching = agent && agent->isFetching();
    fetching ? myWatcher->stopFetchingAll() : myWatcher->startFetchingAll();
    // Only a request that went out is waited for.
    const KestrixAgentPeerPtr asked = connectedAgent();
    if (myMainWindow && asked && asked->fetchState().statusChanging())
        myMainWindow->showStatus(fetching ? QStringLiteral("Stopping...")
                                          : QStringLiteral("Starting..."));
    // A second press before the agent answers finds the item disabled.
    runEnabling();
}

void App::rerunSUA() {
    QMessageBox question(QMessageBox::Warning, QStringLiteral("Setup Assistant"),
                         QStringLiteral("Do you really want to run the Setup Assistant again?"),
                         QMessageBox::NoButton, QApplication::activeWindow());
    question.setInformativeText(QStringLiteral("Your current mail and most of your current "
                                               "settings will be preserved. The Setup Assistant "
                                               "will reset some settings."));
    QPushButton* run =
        question.addButton(QStringLiteral("&Run Setup Assistant"), QMessageBox::AcceptRole);
    question.addButton(QMessageBox::Cancel);
    question.setDefaultButton(run);
    question.exec();
    // Cancel, Escape or closing the box all leave clickedButton different from run, so the setting
    // stays as it was.
    if (question.clickedButton() != run)
        return;
    if (const SettingsDBModelPtr settings = CoreModels::SettingsModel())
        settings->setValue(std::string(SettingsKeys::SetupAssistantDone), false);
    const QWidgetList windows = QApplication::topLevelWidgets();
    // Closes in reverse list order. The second check over the same list finds any window that
    // stayed visible, and then the assistant is not shown.
    for (auto window = windows.rbegin(); window != windows.rend(); ++window) {
        if ((*window)->isVisible())
            (*window)->close();
    }
    const bool someOpen = std::any_of(windows.begin(), windows.end(),
                                      [](const QWidget* window) { return window->isVisible(); });
    if (!someOpen && mySetupAssistant)
        mySetupAssistant();
}

void App::close() {
    myClient->onClientQuit();
}

void App::enableMenuItems(MenuStates& states) {
    enableAgentItems(states);
    const bool alt = altDown();
    // Alt swaps each pair: holding it shows MessageEmptyTrash2 and MessageTakeRevenge and hides
    // MessageEmptyTrash and MessageTakeRevenge2; releasing it does the reverse.
    for (const char* id : {"MessageEmptyTrash2", "MessageTakeRevenge"})
        states[QLatin1String(id)].visible = alt;
    for (const char* id : {"MessageEmptyTrash", "MessageTakeRevenge2"})
        states[QLatin1String(id)].visible = !alt;
    // Both trash items depend only on whether the settings model exists.
    const bool haveMail = CoreModels::SettingsModel() != nullptr;
    states[QStringLiteral("MessageEmptyTrash")].enabled = haveMail;
    states[QStringLiteral("MessageEmptyTrash2")].enabled = haveMail;
    // Checked on every pass, so the item turns on as soon as the log file appears.
    states[QStringLiteral("WindowAgentLog")].enabled = QFileInfo::exists(agentLogFile());
    states[QStringLiteral("WindowStatusMenu")].enabled = true;
    states[QStringLiteral("BayesianMenu")].enabled = true;
    // The View menu shows the mailboxes from whichever window is in front.
    if (myMainWindow && QApplication::activeWindow() != myMainWindow.get())
        myMainWindow->enableMenuItems(states);
    OVDesktopApp::enableMenuItems(states);
}

void App::enableAgentItems(MenuStates& states) const {
    // Restart and quit exclude each other: exactly one of them is enabled, chosen by whether the
    // agent runs.
    const bool running = myClient->isAgentRunning();
    states[QStringLiteral("FileRestartKestrixAgent")].enabled = !running;
    states[QStringLiteral("FileQuitKestrixAgent")].enabled = running;
    states[QStringLiteral("FileQuitEverything")].enabled = true;

    MenuItemState& startStop = states[QStringLiteral("ControlsStartFilteringNow")];
    startStop.enabled = true;
    const KestrixAgentPeerPtr agent = connectedAgent();
    // With no connected agent the start/stop item stays enabled with its default text and
    // shortcut.
    if (!agent)
        return;
    const bool fetching = agent->isFetching();
    // Fetching turns the item into Stop Filtering with Ctrl+.; otherwise the item keeps its own
    // text and shortcut.
    if (fetching) {
        startStop.text = QStringLiteral("Stop Filtering");
        startStop.shortcut = QKeySequence(QStringLiteral("Ctrl+."));
    }
    // A pending change disables the item and labels it by direction, so fetching while the status
    // changes gives "Stopping...", and a second request can't go out.
    if (agent->fetchState().statusChanging()) {
        startStop.text = fetching ? QStringLiteral("Stopping...") : QStringLiteral("Starting...");
        startStop.enabled = false;
    }
}

bool App::menuItemChosen(const QString& id) {
    // Items handled here come first. Anything else goes to the main window when it exists, then to
    // the base class, and the answer says whether the item was handled.
    if (id == QLatin1String("ControlsStartFilteringNow")) {
        startStopFiltering();
    } else if (id == QLatin1String("FileRestartKestrixAgent")) {
        myClient->launchAgent();
    } else if (id == QLatin1String("FileQuitKestrixAgent")) {
        myClient->killAgent();
    } else if (id == QLatin1String("FileQuitEverything")) {
        myClient->killAgent();
        // Quits the agent, then runs the ordinary quit through the base class and returns its
        // answer.
        return OVDesktopApp::menuItemChosen(QStringLiteral("FileQuit"));
    } else if (id == QLatin1String("MessageEmptyTrash") ||
               id == QLatin1String("MessageEmptyTrash2")) {
        // A trailing 2 marks the alternate item and is passed to emptyTrash as a flag.
        myClient->emptyTrash(id.endsWith(QLatin1Char('2')), myMainWindow.get());
    } else if (id == QLatin1String("WindowAgentLog")) {
        openAgentLog();
    } else if (id == QLatin1String("WindowStatusMenu")) {
        bringToFront(statusWindow());
    } else if (id == QLatin1String("BayesianMenu")) {
        bringToFront(bayesianWindow());
    } else if (!(myMainWindow && myMainWindow->menuItemChosen(id))) {
        return OVDesktopApp::menuItemChosen(id);
    }
    return true;
}

void App::openAgentLog() const {
    QDesktopServices::openUrl(QUrl::fromLocalFile(agentLogFile()));
}
