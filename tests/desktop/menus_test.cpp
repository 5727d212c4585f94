// The menu bar as the main window shows it: every item's identifier, caption, shortcut and menu,
// mnemonics, and which items are enabled, shown and named how in each state of the program.
#include "desktop/mainwindow.h"
#include "tests/support/desktopfixture.h"
#include "tests/support/keyboardcheck.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

namespace {

using KestrixTest::DesktopTest;
using KestrixTest::waitFor;

// One menu item: the title of its menu, the action's objectName, its caption without '&', and its
// shortcut in portable text, with "" for none.
struct Item {
    const char* menu;
    const char* id;
    const char* text;
    const char* shortcut;
};

// The Mac's Command is Ctrl and Option is Alt; launching the agent is Ctrl+Shift+L (Ctrl+Alt+L
// locks the screen), help F1, About in Help.
const Item kItems[] = {
    {"File", "ControlsStartFilteringNow", "Start Filtering", "Ctrl+T"},
    {"File", "FileClose", "Close", "Ctrl+W"},
    {"File", "FileSave", "Save", "Ctrl+S"},
    {"File", "FileRestartKestrixAgent", "Launch Kestrix Agent", "Ctrl+Shift+L"},
    {"File", "FileQuitKestrixAgent", "Quit Kestrix Agent", "Ctrl+Alt+Q"},
    {"File", "FileQuitEverything", "Quit Kestrix and Agent", ""},
    {"File", "FileQuit", "Quit", "Ctrl+Q"},
    {"Edit", "EditUndo", "Undo", "Ctrl+Z"},
    {"Edit", "EditRedo", "Redo", "Ctrl+Shift+Z"},
    {"Edit", "EditCut", "Cut", "Ctrl+X"},
    {"Edit", "EditCopy", "Copy", "Ctrl+C"},
    {"Edit", "EditPaste", "Paste", "Ctrl+V"},
    {"Edit", "EditClear", "Clear", ""},
    {"Edit", "EditSelectAll", "Select All", "Ctrl+A"},
    {"Edit", "EditNewItem", "New Item", "Ctrl+N"},
    {"Edit", "EditPreferences", "No Preferences", "Ctrl+,"},
    {"View", "ControlsFindMessage", "Find Message...", "Ctrl+F"},
    {"View", "ControlsClearCurrentFind", "Clear Current Find", "Ctrl+Shift+F"},
    {"View", "ControlsShowMailboxes", "Show Mailboxes", "Ctrl+B"},
    {"View", "ControlsShowAllMail", "Show All Mail", "Ctrl+Shift+A"},
    {"View", "ControlsShowAllGoodMail", "Show Good Mail", "Ctrl+Shift+G"},
    {"View", "ControlsShowAllBorderlineMail", "Show Borderline Mail", "Ctrl+Shift+B"},
    {"View", "ControlsShowAllSpam", "Show Spam", "Ctrl+Shift+S"},
    {"View", "ControlsShowOtherMail", "Show Other Mail", "Ctrl+Shift+O"},
    {"View", "ControlsShowTrash", "Show Trash", "Ctrl+Shift+T"},
    {"Message", "MessageMoveToTrash", "Move to Trash", "Ctrl+D"},
    {"Message", "MessageMoveAlltoTrash", "Move All to Trash", "Ctrl+Shift+D"},
    {"Message", "MessageEmptyTrash", "Empty Trash...", "Ctrl+Shift+E"},
    {"Message", "MessageEmptyTrash2", "Empty Trash", "Ctrl+Shift+Alt+E"},
    {"Message", "MessageMarkGood", "Mark as Good", "Ctrl+G"},
    {"Message", "MessageMarkFriend", "Mark as Friend", "Ctrl+Alt+F"},
    {"Message", "MessageMarkDomainFriend", "Mark Domain as Friend", "Ctrl+Shift+Alt+F"},
    {"Message", "MessageMarkSpam", "Mark as Spam", "Ctrl+Alt+S"},
    {"Message", "MessageMarkSpammer", "Mark as Spammer", "Ctrl+Alt+M"},
    {"Message", "MessageMarkDomainSpammer", "Mark Domain as Spammer", "Ctrl+Shift+Alt+M"},
    {"Message", "MessageTakeRevenge", "Take Revenge", "Ctrl+Alt+J"},
    {"Message", "MessageTakeRevenge2", "Take Revenge...", "Ctrl+J"},
    {"Message", "MessageAddSender", "Add Sender...", "Ctrl+E"},
    {"Message", "MessageResend", "Resend...", "Ctrl+R"},
    {"Message", "MessageDelivertoEmailClient", "Deliver to Email Client", ""},
    {"Message", "MessageRemoveFromEmailServer", "Remove From Email Server", ""},
    {"Message", "MessageOpen", "Open Message", ""},
    {"Message", "MessageFilterResults", "Show Filter Results", ""},
    {"Message", "MessageReFilter", "Re-Filter", ""},
    {"Window", "WindowMinimize", "Minimize", "Ctrl+M"},
    {"Window", "WindowZoom", "Zoom", "Ctrl+\\"},
    {"Window", "WindowBringAllToFront", "Bring All to Front", ""},
    {"Window", "WindowTakePictureMenu", "Take Picture", "Ctrl+Shift+5"},
    {"Window", "WindowMainMenu", "Main Window", "Ctrl+1"},
    {"Window", "WindowLogMenu", "Log Window", "Ctrl+2"},
    {"Window", "BayesianMenu", "Bayesian Tools", ""},
    {"Window", "WindowAgentLog", "Agent Log Window", ""},
    {"Window", "WindowStatusMenu", "Status", ""},
    {"Window", "WindowMemoryMenu", "Memory Window", ""},
    {"Help", "HelpMainMenu", "Kestrix Help", "F1"},
    {"Help", "HelpWithWindowMenu", "Help with this Window", "Ctrl+/"},
    {"Help", "MenuShowTip", "Show A Tip", ""},
    {"Help", "HelpSendRequestMenu", "Contact Tech Support", "Ctrl+Shift+Y"},
    {"Help", "GoVersionsMenu", "Look for New Versions", "Ctrl+U"},
    {"Help", "menuAlertBetas", "Look for Beta Versions", ""},
    {"Help", "HelpVersionHistoryMenu", "Version History", ""},
    {"Help", "HelpDownloadMenu", "Download Current Version", ""},
    {"Help", "GoIncompatibilitiesMenu", "Look for Incompatibilities", ""},
    {"Help", "HelpSupportMenu", "Contact Tech Support", ""},
    {"Help", "AppleAbout", "About Kestrix", ""},
};

// Drops every '&', so captions and titles compare without their mnemonic markers.
QString plain(QString text) {
    return text.remove(QLatin1Char('&'));
}

class MenusTest : public DesktopTest {
protected:
    // Shows and activates the main window and waits until it is active before returning it. A
    // failed wait is recorded but the window is still returned.
    MainWindow& window() {
        MainWindow& main = myApp->mainWindow();
        main.show();
        main.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&main));
        return main;
    }
    // One entry per top-level action of the window's menu bar, in bar order, taken from that
    // action's menu.
    static std::vector<QMenu*> menus(QMainWindow& window) {
        std::vector<QMenu*> found;
        for (QAction* title : window.menuBar()->actions())
            found.push_back(title->menu());
        return found;
    }
    // The item as the menu bar of the window holds it, and the menu it is in.
    static std::pair<QAction*, QMenu*> find(QMainWindow& window, const char* id) {
        // The first action whose objectName matches, searching menus in bar order. {nullptr,
        // nullptr} when there is none.
        for (QMenu* menu : menus(window)) {
            for (QAction* action : menu->actions()) {
                if (action->objectName() == QLatin1String(id))
                    return {action, menu};
            }
        }
        return {nullptr, nullptr};
    }
    // A key pressed in the main window, made active first (a closed dialog may leave no window
    // active on the offscreen platform).
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
        MainWindow& main = window();
        QTest::keyClick(&main, key, modifiers);
    }
    QAction* item(const char* id) {
        // runEnabling runs first, so enabled state, visibility and text reflect the current agent,
        // modifiers, network and preferences when read.
        myApp->runEnabling();
        return find(myApp->mainWindow(), id).first;
    }
};

TEST_F(MenusTest, EveryItemHasItsCaptionShortcutAndMenu) {
    startApp();
    MainWindow& main = window();
    // The drawer's item reads "Hide Mailboxes" while the drawer is shown.
    main.showMailboxesDrawer(false);
    myApp->runEnabling();
    for (const Item& expected : kItems) {
        SCOPED_TRACE(expected.id);
        const auto [action, menu] = find(main, expected.id);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(plain(menu->title()), QLatin1String(expected.menu));
        EXPECT_EQ(plain(action->text()), QString::fromUtf8(expected.text));
        // Comparing QKeySequence objects built from the portable text accepts any equal form. On
        // failure the actual shortcut is printed.
        EXPECT_EQ(action->shortcut(), QKeySequence(QLatin1String(expected.shortcut)))
            << action->shortcut().toString().toStdString();
    }
    // Nothing more than the table: every item of the bar is in it.
    for (QMenu* menu : menus(main)) {
        // The reverse check: an action missing from the table is allowed only if it is a separator
        // or hidden.
        for (QAction* action : menu->actions()) {
            const QString id = action->objectName();
            const bool listed = std::any_of(std::begin(kItems), std::end(kItems),
                                            [&](const Item& item) { return id == item.id; });
            EXPECT_TRUE(listed || action->isSeparator() || !action->isVisible())
                << id.toStdString();
        }
    }
    EXPECT_TRUE(KestrixTest::checkKeyboardAndScaling(main));
}

// The items that depend on the program's state, in each state.
TEST_F(MenusTest, EnablingFollowsTheAgentTheAltKeyTheNetworkAndDebugMode) {
    struct Case {
        const char* name;
        bool agentUp;
        bool alt;
        bool network;
        bool debug;
    };
    // Each state changes one thing from "agent up" (alt, network or debug), apart from "agent
    // down", which only stops the agent.
    const Case cases[] = {
        {"agent down", false, false, true, false}, {"agent up", true, false, true, false},
        {"alt down", true, true, false, false},    {"offline", true, false, false, false},
        {"debug mode", true, false, true, true},
    };
    startApp();
    window();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The agent is started only when it is needed and not already connected. The wait below
        // lets the client see the change before any item is read.
        if (c.agentUp && !myAgent.connected()) {
            ASSERT_TRUE(myAgent.start());
        } else if (!c.agentUp) {
            myAgent.stop();
        }
        myModifiers = c.alt ? Qt::AltModifier : Qt::NoModifier;
        myNetworkUp = c.network;
        OVModelGlobals::model("displayPrefs")->setValue(std::string("debugMode"), c.debug);
        ASSERT_TRUE(waitFor([&] { return myApp->client().agentConnected() == c.agentUp; }));

        EXPECT_EQ(item("FileRestartKestrixAgent")->isEnabled(), !c.agentUp);
        EXPECT_EQ(item("FileQuitKestrixAgent")->isEnabled(), c.agentUp);
        EXPECT_TRUE(item("ControlsStartFilteringNow")->isEnabled());
        // Alt swaps each pair: the plain Empty Trash and Take Revenge and the Beta item appear
        // only with Alt, and the variants ending in "..." only without it.
        EXPECT_EQ(item("MessageEmptyTrash2")->isVisible(), c.alt);
        EXPECT_EQ(item("MessageTakeRevenge")->isVisible(), c.alt);
        EXPECT_EQ(item("MessageEmptyTrash")->isVisible(), !c.alt);
        EXPECT_EQ(item("MessageTakeRevenge2")->isVisible(), !c.alt);
        EXPECT_EQ(item("menuAlertBetas")->isVisible(), c.alt);
        EXPECT_EQ(item("WindowMemoryMenu")->isVisible(), c.debug);
        // Without a web address of the publisher the web items are hidden.
        EXPECT_FALSE(item("GoVersionsMenu")->isVisible());
        EXPECT_TRUE(item("HelpMainMenu")->isEnabled());
        // No preferences window yet: the item says so.
        EXPECT_FALSE(item("EditPreferences")->isEnabled());
        EXPECT_EQ(plain(item("EditPreferences")->text()), "No Preferences");
        // No window claims the message items yet.
        EXPECT_FALSE(item("MessageMarkGood")->isEnabled());
        EXPECT_FALSE(item("MessageReFilter")->isVisible());
    }
}

TEST_F(MenusTest, WebItemsNeedAnAddressAndTheNetworkOrAlt) {
    DesktopSetup setup = testSetup();
    setup.webAddress = QStringLiteral("https://kestrix.example");
    startApp(setup);
    window();
    // Online without Alt, offline with Alt, and offline without Alt. Only the last disables the
    // items. Every combination shows them, since an address is set.
    for (const auto& [network, alt, enabled] :
         {std::tuple{true, false, true}, {false, true, true}, {false, false, false}}) {
        myNetworkUp = network;
        myModifiers = alt ? Qt::AltModifier : Qt::NoModifier;
        for (const char* id : {"HelpSendRequestMenu", "GoVersionsMenu", "HelpVersionHistoryMenu",
                               "HelpDownloadMenu", "GoIncompatibilitiesMenu"}) {
            SCOPED_TRACE(std::string(id) + (network ? " online" : " offline") +
                         (alt ? " alt" : ""));
            EXPECT_TRUE(item(id)->isVisible());
            EXPECT_EQ(item(id)->isEnabled(), enabled);
        }
    }
    myNetworkUp = true;
    // The address is the configured one plus "/versions", and the opened link is recorded in
    // myUrls.
    item("GoVersionsMenu")->trigger();
    ASSERT_EQ(myUrls.urls().size(), 1u);
    EXPECT_EQ(myUrls.urls()[0], QUrl("https://kestrix.example/versions"));
}

int trashed() {
    // Counts rows in folder 2 straight from the database, apart from anything the window shows.
    OVRecordSet rows = CoreModels::emailDatabase()->select(
        {"SELECT count(*) AS n FROM email WHERE folder = 2", {}});
    return static_cast<int>(rows.field("n").toInt64());
}

void trashOne() {
    // Adds a row with only its folder set, which is enough for it to count as trashed.
    CoreModels::emailDatabase()->execute({"INSERT INTO email (folder) VALUES (2)", {}});
}

// The shortcut of the hidden Alt variant works without its menu being opened, and the visible
// one's too: Empty Trash... asks first, Empty Trash does not.
TEST_F(MenusTest, BothAltVariantsOfEmptyTrashKeepTheirShortcuts) {
    startApp();
    trashOne();
    {
        // Each DialogAnswer lives only in its braces, so it answers the dialog raised by the press
        // inside them and is gone before the next press.
        KestrixTest::DialogAnswer cancel(QStringLiteral("Are you sure"), QStringLiteral("Cancel"));
        press(Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    }
    EXPECT_EQ(trashed(), 1);
    {
        KestrixTest::DialogAnswer empty(QStringLiteral("Are you sure"),
                                        QStringLiteral("Empty Trash"));
        press(Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    }
    EXPECT_EQ(trashed(), 0);
    // Alt is up, so the item that does not ask is hidden; its shortcut empties the trash.
    trashOne();
    ASSERT_FALSE(item("MessageEmptyTrash2")->isVisible());
    // Pressed while its item is hidden: the shortcut still empties the trash, and without asking,
    // since no answer is set up.
    press(Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    EXPECT_EQ(trashed(), 0);
    // With Alt down the menu shows it and hides the one that asks, whose shortcut still asks.
    myModifiers = Qt::AltModifier;
    trashOne();
    ASSERT_TRUE(item("MessageEmptyTrash2")->isVisible());
    ASSERT_FALSE(item("MessageEmptyTrash")->isVisible());
    {
        KestrixTest::DialogAnswer cancel(QStringLiteral("Are you sure"), QStringLiteral("Cancel"));
        press(Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    }
    EXPECT_EQ(trashed(), 1);
}

TEST_F(MenusTest, HelpOpensTheHelpPagesAndAboutShowsTheVersion) {
    startApp();
    MainWindow& main = window();
    // F1 opens the local help index, which must exist on disk.
    QTest::keyClick(&main, Qt::Key_F1);
    ASSERT_TRUE(waitFor([&] { return !myUrls.urls().empty(); }, 2000));
    EXPECT_TRUE(myUrls.urls()[0].toLocalFile().endsWith("/dist/help/index.html"));
    EXPECT_TRUE(QFileInfo::exists(myUrls.urls()[0].toLocalFile()));
    // The answer is set up before the trigger and waits for a dialog showing the version string.
    KestrixTest::DialogAnswer about(QStringLiteral(KESTRIX_VERSION));
    item("AppleAbout")->trigger();
}

} // namespace
