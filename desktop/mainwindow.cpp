/*
 * Builds the main window: a toolbar, the message list, the mailbox drawer, and a status row with
 * the agent light, status text, fetch thermometer and queue bar. A Watcher turns the agent's
 * reports into calls on the window, which update the status row and reload the list. Toolbar items
 * start disabled. updateStartStop runs after the menus are applied and enables each item as its
 * menu item is. The message items and Preferences simply choose their menu item. The constructor's
 * order matters: the list exists before the mailboxes are wired to it, and the watcher starts only
 * after every widget it touches is built.
 */
#include "desktop/mainwindow.h"

#include "core/log.h"
#include "desktop/app.h"
#include "desktop/displayprefs.h"
#include "desktop/idlestatus.h"
#include "desktop/mailboxdrawer.h"
#include "desktop/mailboxlist.h"
#include "desktop/maillist.h"
#include "desktop/messagecommands.h"
#include "desktop/messagewindow.h"
#include "desktop/windowbounds.h"
#include "link/accountwatcherclient.h"
#include "retrieval/accountmodels.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <array>
#include <climits>

namespace {

int clampToInt(std::int64_t value) {
    // Fits a value into the progress bars' int range: a negative value becomes 0, and
    // 5,000,000,000 becomes INT_MAX (2,147,483,647).
    return static_cast<int>(std::clamp<std::int64_t>(value, 0, INT_MAX));
}

QIcon icon(const char* name) {
    return QIcon(QStringLiteral(":/icons/%1.png").arg(QLatin1String(name)));
}

// The picture at the toolbar's size at 1x and 2x, also when it comes smaller (the trash is a
// list icon), so every item of the toolbar shows its picture as large as the others.
QIcon toolbarIcon(const char* name, const QSize& size) {
    const QIcon source = icon(name);
    QIcon sized;
    for (const qreal ratio : {1.0, 2.0}) {
        QPixmap picture = source.pixmap(size, ratio);
        const QSize wanted = size * ratio;
        // Scaling keeps the aspect ratio, so a picture of another shape ends up smaller than the
        // wanted size in one direction.
        if (picture.size() != wanted)
            picture = picture.scaled(wanted, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // Marks the 2x picture as such, so it is drawn at the logical size on high-density
        // screens.
        picture.setDevicePixelRatio(ratio);
        sized.addPixmap(picture);
    }
    return sized;
}

// Runs a user's action; an error reaches the log and the error window.
template <typename Action> void logged(const char* location, Action action) {
    try {
        // The exception stops here, so a failing action does not escape the signal handler.
        action();
    } catch (...) {
        OVLog::process(std::current_exception(), location, false);
    }
}

} // namespace

// The window's source of the agent's news.
class MainWindow::Watcher final : public AccountWatcherClient {
public:
    Watcher(AgentLocator& locator, MainWindow& window)
        : AccountWatcherClient(locator), myWindow(window) {}

protected:
    // The Watcher only forwards: each callback calls the window or its progress state, and the
    // window decides what to show.
    void AgentConnected(bool connected) override { myWindow.agentConnected(connected); }
    void FetchStarted(std::int64_t /*accountID*/) override { myWindow.SetFetchingDisplay(true); }
    void FetchDataReceived(std::int64_t accountID, std::int64_t bytes) override {
        // The bytes are stored per account, then the bar is redrawn from the stored values.
        myWindow.myProgress.setReceived(accountID, bytes);
        myWindow.refreshThermometer();
    }
    void FetchDataMaximumChanged(std::int64_t accountID, std::int64_t bytes) override {
        myWindow.myProgress.setMaximum(accountID, bytes);
        myWindow.refreshThermometer();
    }
    void FetchComplete(std::int64_t accountID) override {
        myWindow.myProgress.accountFinished(accountID);
        myWindow.refreshThermometer();
    }
    void StatusUpdate(const std::string& status) override {
        myWindow.showStatus(QString::fromStdString(status));
    }
    void UpdateProgress(std::int64_t completed, std::int64_t total) override {
        myWindow.updateQueue(completed, total);
    }
    void FetchCompleteAllAccounts() override {
        myWindow.SetFetchingDisplay(false);
        // When every account is done, the thermometer stops and the list reloads, keeping
        // selection and scroll and emitting reloaded.
        myWindow.myMailList->reload();
    }
    void UpdateMailList() override { myWindow.myMailList->reload(); }
    void AccountCreated(std::int64_t /*accountID*/) override { myWindow.accountsChanged(); }
    void AccountDeleted(std::int64_t /*accountID*/) override { myWindow.accountsChanged(); }
    void AccountChanged(std::int64_t /*accountID*/) override { myWindow.accountsChanged(); }
    void AccountsReloaded() override { myWindow.accountsChanged(); }

private:
    MainWindow& myWindow;
};

MainWindow::MainWindow(App& app) : DocumentWindow(app), myApp(app) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QLatin1String(kTitle));
    setWindowIcon(icon("kestrix"));
    // The toolbar comes first, because buildMailboxes and updateStartStop look up its actions by
    // name.
    buildToolbar();
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    myMailArea = new QWidget(central);
    myMailArea->setObjectName(QStringLiteral("mailArea"));
    myMailArea->setMinimumSize(600, 300);
    layout->addWidget(myMailArea, 1);
    buildMailList();
    buildStatusRow(central);
    setCentralWidget(central);
    // Never larger than the screen, at any scale.
    resize(QSize(900, 600).boundedTo(screen()->availableGeometry().size()));
    OVModelEditorGlobals::setBounds(*this);
    // Needs myMailList from buildMailList and the toolbar's actions.
    buildMailboxes();

    connect(&app, &OVDesktopApp::menusApplied, this, &MainWindow::updateStartStop);
    // Started only once every widget is built, because its callbacks reach them.
    myWatcher = std::make_unique<Watcher>(app.client().agentLocator(), *this);
    myWatcher->Start();
    // Sets the light and the fetch display from the current connection rather than waiting for a
    // report.
    agentConnected(app.client().agentConnected());
}

MainWindow::~MainWindow() {
    // Open message windows close along with the main window.
    EmailMessageWindow::closeAll();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    OVModelEditorGlobals::saveBounds(*this);
    DocumentWindow::closeEvent(event);
}

QAction* MainWindow::addToolbarItem(const char* id, const char* text, const char* iconName,
                                    const char* menuItem) {
    // Relies on buildToolbar having created the toolbar under this name.
    QToolBar* toolbar = findChild<QToolBar*>(QStringLiteral("mainToolbar"));
    QAction* action =
        toolbar->addAction(toolbarIcon(iconName, toolbar->iconSize()), QString::fromUtf8(text));
    action->setObjectName(QLatin1String(id));
    // The menu item that does the same, for the keyboard.
    action->setProperty("menuItem", QLatin1String(menuItem));
    // Every item starts disabled; updateStartStop, buildMailboxes or the caller enables it.
    action->setEnabled(false);
    return action;
}

void MainWindow::buildToolbar() {
    auto* toolbar = addToolBar(QStringLiteral("Toolbar"));
    toolbar->setObjectName(QStringLiteral("mainToolbar"));
    toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolbar->setMovable(false);
    myStartStop =
        addToolbarItem("TBStartStop", "Start Filtering", "start", "ControlsStartFilteringNow");
    connect(myStartStop, &QAction::triggered, this,
            [this] { logged("mainWindow.TBStartStop", [this] { myApp.startStopFiltering(); }); });
    toolbar->addSeparator();
    // The message commands act on the message list.
    addToolbarItem("TBTrash", "Move to Trash", "trash", "MessageMoveToTrash");
    addToolbarItem("TBTrashAll", "Trash All", "trash", "MessageMoveAlltoTrash");
    addToolbarItem("TBisGood", "Is Good", "mark-good", "MessageMarkGood");
    addToolbarItem("TBisFriend", "Is Friend", "mark-friend", "MessageMarkFriend");
    addToolbarItem("TBisSpam", "Is Spam", "mark-spam", "MessageMarkSpam");
    addToolbarItem("TBRevenge", "Revenge...", "revenge", "MessageTakeRevenge2");
    toolbar->addSeparator();
    addToolbarItem("ToolbarItem8", "Mailboxes", "mailboxes", "ControlsShowMailboxes");
    QAction* preferences =
        addToolbarItem("ToolbarItem6", "Preferences", "preferences", "EditPreferences");
    connect(preferences, &QAction::triggered, this,
            [this] { myApp.choose(QStringLiteral("EditPreferences")); });
    QAction* help = addToolbarItem("OVToolbarItem1", "Help", "help", "HelpWithWindowMenu");
    // Help is enabled at once, from whether help is registered, and updateStartStop does not touch
    // it.
    help->setEnabled(myApp.helpRegistered());
    connect(help, &QAction::triggered, this,
            [this] { myApp.openHelp(QStringLiteral("index23.html")); });
}

void MainWindow::buildStatusRow(QWidget* parent) {
    auto* row = new QHBoxLayout();
    myLight = new QToolButton(parent);
    myLight->setObjectName(QStringLiteral("StatusCanvas1"));
    myLight->setAutoRaise(true);
    myLight->setFocusPolicy(Qt::StrongFocus);
    myLight->setAccessibleName(QStringLiteral("Kestrix Agent"));
    // Clicking the light asks the client to launch the agent; errors are logged.
    connect(myLight, &QToolButton::clicked, this, [this] {
        logged("mainWindow.StatusCanvas1", [this] { myApp.client().launchAgent(); });
    });
    row->addWidget(myLight);

    myStatus = new QLabel(parent);
    myStatus->setObjectName(QStringLiteral("statusFeedback"));
    myStatus->setTextFormat(Qt::PlainText);
    myStatus->setWordWrap(true);
    row->addWidget(myStatus, 1);

    myThermometer = new QProgressBar(parent);
    myThermometer->setObjectName(QStringLiteral("filterThermometer"));
    myThermometer->setTextVisible(false);
    myThermometer->setMaximumWidth(160);
    myThermometer->hide();
    row->addWidget(myThermometer);

    myQueue = new QProgressBar(parent);
    myQueue->setObjectName(QStringLiteral("ProgressBar1"));
    myQueue->setMaximumWidth(160);
    myQueue->hide();
    row->addWidget(myQueue);
    myStopQueue = new QPushButton(QStringLiteral("Stop &Queue"), parent);
    myStopQueue->setObjectName(QStringLiteral("stopQueueButton"));
    myStopQueue->hide();
    connect(myStopQueue, &QPushButton::clicked, this, [this] {
        logged("mainWindow.stopQueueButton", [this] { myApp.client().agent()->stopManualQueue(); });
    });
    row->addWidget(myStopQueue);
    // The parent's layout is the QVBoxLayout the constructor made, so the row goes below the mail
    // area.
    static_cast<QVBoxLayout*>(parent->layout())->addLayout(row);
}

void MainWindow::showStatus(const QString& text) {
    myStatus->setText(text);
}

void MainWindow::agentConnected(bool connected) {
    myConnected = connected;
    myLight->setIcon(icon(connected ? "light-on" : "light-off"));
    myLight->setToolTip(connected ? QStringLiteral("The Kestrix Agent is running.")
                                  : QStringLiteral("Click here to start Kestrix Agent."));
    // Without an agent no queue reports come, so the queue bar and its button are hidden.
    if (!connected) {
        myQueue->hide();
        myStopQueue->hide();
    }
    const KestrixAgentPeerPtr agent = connected ? myApp.connectedAgent() : nullptr;
    // Not connected, or no agent object, means not fetching.
    SetFetchingDisplay(agent && agent->isFetching());
}

void MainWindow::SetFetchingDisplay(bool fetching) {
    myThermometer->setVisible(fetching);
    if (fetching) {
        myThermometer->setRange(0, 0); // how much comes is not known yet
        return;
    }
    // Stopping clears the per-account progress so the next fetch starts from nothing. It leaves an
    // empty determinate bar and then shows the idle text.
    myProgress.clear();
    myThermometer->setRange(0, 1);
    myThermometer->setValue(0);
    setIdleDisplay();
}

void MainWindow::setIdleDisplay() {
    IdleStatus status;
    // A departing agent is still there while it says goodbye.
    const KestrixAgentPeerPtr agent = myConnected ? myApp.connectedAgent() : nullptr;
    // The text is built from the agent's last fetch and the counts of enabled accounts of each
    // kind. Without an accounts table, those counts keep IdleStatus's defaults.
    status.connected = agent != nullptr;
    if (agent) {
        if (const auto& last = agent->fetchState().lastFetchTime())
            status.lastFetch = last->dateTime();
        status.lastFetchError = agent->fetchState().lastFetchError();
    }
    if (const AccountsTablePtr accounts = AccountModels::accountsTable()) {
        status.proxyAccounts = accounts->NumberOfEnabledAccounts(true);
        status.helperAccounts = accounts->NumberOfEnabledAccounts(false);
    }
    showStatus(status.text());
}

// The counts of the status line follow the accounts while it shows them, not while the agent
// fetches or a request waits for its answer.
void MainWindow::accountsChanged() {
    const KestrixAgentPeerPtr agent = myConnected ? myApp.connectedAgent() : nullptr;
    if (agent && (agent->isFetching() || agent->fetchState().statusChanging()))
        return;
    setIdleDisplay();
}

void MainWindow::refreshThermometer() {
    if (myProgress.maximumKiB() <= 0)
        return; // stays indeterminate until a size is known
    myThermometer->setRange(0, myProgress.maximumKiB());
    myThermometer->setValue(myProgress.valueKiB());
}

void MainWindow::updateQueue(std::int64_t completed, std::int64_t total) {
    // Example: 3 of 10 shows the bar at 3 of 10 with the Stop Queue button; 10 of 10, or a total
    // of 0, hides both.
    const bool running = completed < total;
    myQueue->setVisible(running);
    myStopQueue->setVisible(running);
    if (running) {
        myQueue->setRange(0, clampToInt(total));
        myQueue->setValue(std::min(clampToInt(completed), clampToInt(total)));
    }
}

// ---------------------------------------------------------------------------------------------
// Mailboxes and the message list

namespace {

// The View menu's items that show a mailbox, and the type code of each.
constexpr std::array<std::pair<const char*, int>, 6> kShowItems = {{
    {"ControlsShowAllMail", 0},
    {"ControlsShowAllGoodMail", 1},
    {"ControlsShowAllBorderlineMail", 6},
    {"ControlsShowAllSpam", 11},
    {"ControlsShowOtherMail", 20},
    {"ControlsShowTrash", 99},
}};

} // namespace

// The list is made before the status line below it, so Tab reaches it first.
void MainWindow::buildMailList() {
    auto* layout = new QVBoxLayout(myMailArea);
    // No margins, so the list fills the mail area.
    layout->setContentsMargins(0, 0, 0, 0);
    myMailList = new MailList(myMailArea);
    layout->addWidget(myMailList);
}

void MainWindow::buildMailboxes() {
    // The list is bound to the model before any mailbox row is handed to it.
    myMailList->openList();
    myDrawer = new MailboxDrawer(this);
    addDockWidget(Qt::LeftDockWidgetArea, myDrawer);
    MailboxList& mailboxes = myDrawer->mailboxes();
    if (myApp.setup().modifiers)
        mailboxes.setModifiers(myApp.setup().modifiers);
    // Connected before load; the row selected after loading is also passed on explicitly below.
    connect(&mailboxes, &MailboxList::MailboxRowChanged, this, &MainWindow::MailboxRowChanged);
    connect(myDrawer, &MailboxDrawer::searchRequested, myMailList, &MailList::search);
    // Every announced reload refreshes the mailbox counts.
    connect(myMailList, &MailList::reloaded, &mailboxes,
            [&mailboxes] { mailboxes.refreshCounts(true); });
    connect(myMailList, &MailList::trashEmptied, &mailboxes, &MailboxList::trashEmptied);
    myCommands = new MessageCommands(myApp, *myMailList, *this);
    connect(myCommands, &MessageCommands::doneRemoving, &mailboxes,
            [&mailboxes] { mailboxes.refreshCounts(true); });
    connectMessageToolbar();
    mailboxes.load();
    // Shows the row selected after loading, then counts all rows.
    MailboxRowChanged(mailboxes.selectedRow());
    mailboxes.refreshCounts(true);
    myDrawer->setVisible(DisplayPrefs::value("ShowMailboxesDrawer").toBool());
    // Showing or hiding the drawer asks the app to recompute which menu items are enabled.
    connect(myDrawer, &QDockWidget::visibilityChanged, this, [this] { myApp.requestEnabling(); });
    QAction* toggle = findChild<QAction*>(QStringLiteral("ToolbarItem8"));
    // Enabled here rather than in updateStartStop, because it only needs the drawer to exist.
    toggle->setEnabled(true);
    connect(toggle, &QAction::triggered, this,
            [this] { showMailboxesDrawer(!myDrawer->isVisible()); });
}

void MainWindow::MailboxRowChanged(const MailboxRow* row) {
    // Clearing the field matches MailList::selectedMailbox, which drops any search not scoped to
    // "Selected".
    if (myMailList->searchShown() &&
        myMailList->searchScope() != MailQueries::SearchScope::Selected)
        myDrawer->clearSearchField();
    myMailList->selectedMailbox(row);
}

void MainWindow::showType(int code) {
    // Selecting a type may change the drawer, so it is put back as it was; focus then goes to the
    // list.
    const bool drawerShown = myDrawer->isVisible();
    show();
    raise();
    myDrawer->mailboxes().selectTypeCode(code);
    myDrawer->setVisible(drawerShown);
    myMailList->setFocus();
}

void MainWindow::showMailboxesDrawer(bool show) {
    myDrawer->setVisible(show);
    // The setting is written only when it differs.
    DisplayPrefs::setIfChanged("ShowMailboxesDrawer", show);
}

void MainWindow::selectSearchField() {
    // Deferred to the event loop; it then shows the drawer and selects the field's whole text, so
    // typing replaces it.
    QTimer::singleShot(0, this, [this] {
        showMailboxesDrawer(true);
        myDrawer->searchField().setFocus(Qt::ShortcutFocusReason);
        myDrawer->searchField().selectAll();
    });
}

void MainWindow::enableMenuItems(MenuStates& states) {
    MenuItemState& mailboxes = states[QStringLiteral("ControlsShowMailboxes")];
    mailboxes.enabled = true;
    mailboxes.text = myDrawer->isVisible() ? tr("Hide Mailboxes") : tr("Show Mailboxes");
    // Every show item is always enabled; "Clear Current Find" is enabled only while a search is
    // shown.
    for (const auto& [id, code] : kShowItems)
        states[QLatin1String(id)].enabled = true;
    states[QStringLiteral("ControlsFindMessage")].enabled = true;
    states[QStringLiteral("ControlsClearCurrentFind")].enabled = myMailList->searchShown();
    myCommands->enableMenuItems(states);
}

bool MainWindow::menuItemChosen(const QString& id) {
    // Show items are matched first. Ids not handled here go to MessageCommands, whose answer says
    // whether the id was handled.
    for (const auto& [item, code] : kShowItems) {
        if (id == QLatin1String(item)) {
            showType(code);
            return true;
        }
    }
    if (id == QLatin1String("ControlsShowMailboxes"))
        showMailboxesDrawer(!myDrawer->isVisible());
    else if (id == QLatin1String("ControlsFindMessage"))
        selectSearchField();
    else if (id == QLatin1String("ControlsClearCurrentFind"))
        myDrawer->clearSearchField();
    else
        return myCommands->menuItemChosen(id);
    return true;
}

// The toolbar's start/stop item follows the menu item.
void MainWindow::updateStartStop() {
    // Runs after the menus are applied, so the toolbar copies the menu states just computed.
    const MenuItemState& item =
        myApp.menus().current().at(QStringLiteral("ControlsStartFilteringNow"));
    const KestrixAgentPeerPtr agent = myApp.connectedAgent();
    const bool fetching = agent && agent->isFetching();
    // The label and icon follow whether the agent is fetching, while the enabled state follows the
    // menu item.
    myStartStop->setText(fetching ? QStringLiteral("Stop Filtering")
                                  : QStringLiteral("Start Filtering"));
    myStartStop->setIcon(icon(fetching ? "stop" : "start"));
    myStartStop->setEnabled(item.enabled);
    findChild<QAction*>(QStringLiteral("ToolbarItem6"))
        ->setEnabled(myApp.menus().current().at(QStringLiteral("EditPreferences")).enabled);
    for (QAction* action : myMessageToolbar)
        action->setEnabled(
            myApp.menus().current().at(action->property("menuItem").toString()).enabled);
}

// The toolbar's message items do what their menu items do, and are enabled as those are.
void MainWindow::connectMessageToolbar() {
    // These ids must match those given in buildToolbar. Each action is kept so updateStartStop can
    // enable it.
    for (const char* id :
         {"TBTrash", "TBTrashAll", "TBisGood", "TBisFriend", "TBisSpam", "TBRevenge"}) {
        QAction* action = findChild<QAction*>(QLatin1String(id));
        myMessageToolbar.push_back(action);
        // Triggering an item chooses its menu item, so the toolbar and the menu share one path.
        connect(action, &QAction::triggered, this,
                [this, action] { myApp.choose(action->property("menuItem").toString()); });
    }
}
