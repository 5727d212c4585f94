/*
 * Builds the program's one set of menu actions from a fixed table, gives every caption a mnemonic
 * letter unique within its menu, and pushes the states of each enabling pass onto those actions.
 * The constructor makes one action per table row, plus a separator where the row asks for one,
 * then sets the mnemonic captions menu by menu, then applies the initial states. fill puts these
 * same action objects into a window's menu bar, grouped under the titles in bar order. apply works
 * out a new mnemonic only when a caption's text changed, avoiding the letters the other items of
 * that menu hold.
 */
#include "desktop/menuitems.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <set>
#include <stdexcept>

namespace {

// Ctrl stands for the Mac's Command key and Alt for Option. Launching the agent takes
// Ctrl+Shift+L (Ctrl+Alt+L locks the screen); help is F1, Quit Ctrl+Q; About sits in Help.
const std::vector<MenuItemSpec> kItems = {
    {"File", "ControlsStartFilteringNow", "Start Filtering", "Ctrl+T"},
    {"File", "FileOpenRecent", "Open Recent", "", false, false, true},
    {"File", "FileClose", "Close", "Ctrl+W", true},
    {"File", "FileSave", "Save", "Ctrl+S"},
    {"File", "FileRestartKestrixAgent", "Launch Kestrix Agent", "Ctrl+Shift+L", true},
    {"File", "FileQuitKestrixAgent", "Quit Kestrix Agent", "Ctrl+Alt+Q"},
    {"File", "FileQuitEverything", "Quit Kestrix and Agent", ""},
    {"File", "FileUninstallMenu", "Uninstall Kestrix", "", true, false, true},
    {"File", "FileQuit", "Quit", "Ctrl+Q", true},
    {"Edit", "EditUndo", "Undo", "Ctrl+Z"},
    {"Edit", "EditRedo", "Redo", "Ctrl+Shift+Z"},
    {"Edit", "EditCut", "Cut", "Ctrl+X", true},
    {"Edit", "EditCopy", "Copy", "Ctrl+C"},
    {"Edit", "EditPaste", "Paste", "Ctrl+V"},
    {"Edit", "EditClear", "Clear", ""},
    {"Edit", "EditSelectAll", "Select All", "Ctrl+A"},
    {"Edit", "EditNewItem", "New Item", "Ctrl+N", true},
    {"Edit", "EditPreferences", "Preferences...", "Ctrl+,", true},
    {"View", "ControlsFindMessage", "Find Message...", "Ctrl+F"},
    {"View", "ControlsClearCurrentFind", "Clear Current Find", "Ctrl+Shift+F"},
    {"View", "ControlsShowMailboxes", "Show Mailboxes", "Ctrl+B", true},
    {"View", "ControlsShowAllMail", "Show All Mail", "Ctrl+Shift+A", true},
    {"View", "ControlsShowAllGoodMail", "Show Good Mail", "Ctrl+Shift+G"},
    {"View", "ControlsShowAllBorderlineMail", "Show Borderline Mail", "Ctrl+Shift+B"},
    {"View", "ControlsShowAllSpam", "Show Spam", "Ctrl+Shift+S"},
    {"View", "ControlsShowOtherMail", "Show Other Mail", "Ctrl+Shift+O"},
    {"View", "ControlsShowTrash", "Show Trash", "Ctrl+Shift+T"},
    {"Message", "MessageMoveToTrash", "Move to Trash", "Ctrl+D"},
    {"Message", "MessageMoveAlltoTrash", "Move All to Trash", "Ctrl+Shift+D"},
    {"Message", "MessageEmptyTrash", "Empty Trash...", "Ctrl+Shift+E"},
    {"Message", "MessageEmptyTrash2", "Empty Trash", "Ctrl+Shift+Alt+E"},
    {"Message", "MessageMarkGood", "Mark as Good", "Ctrl+G", true},
    {"Message", "MessageMarkFriend", "Mark as Friend", "Ctrl+Alt+F"},
    {"Message", "MessageMarkDomainFriend", "Mark Domain as Friend", "Ctrl+Shift+Alt+F"},
    {"Message", "MessageMarkSpam", "Mark as Spam", "Ctrl+Alt+S", true},
    {"Message", "MessageMarkSpammer", "Mark as Spammer", "Ctrl+Alt+M"},
    {"Message", "MessageMarkDomainSpammer", "Mark Domain as Spammer", "Ctrl+Shift+Alt+M"},
    {"Message", "MessageTakeRevenge", "Take Revenge", "Ctrl+Alt+J", true},
    {"Message", "MessageTakeRevenge2", "Take Revenge...", "Ctrl+J"},
    {"Message", "MessageAddSender", "Add Sender...", "Ctrl+E"},
    {"Message", "MessageResend", "Resend...", "Ctrl+R"},
    {"Message", "MessageDelivertoEmailClient", "Deliver to Email Client", "", true, true},
    {"Message", "MessageRemoveFromEmailServer", "Remove From Email Server", "", false, true},
    {"Message", "MessageOpen", "Open Message", "", true},
    {"Message", "MessageFilterResults", "Show Filter Results", ""},
    {"Message", "MessageReFilter", "Re-Filter", "", true, false, true},
    {"Window", "WindowMinimize", "Minimize", "Ctrl+M"},
    {"Window", "WindowZoom", "Zoom", "Ctrl+\\"},
    {"Window", "WindowBringAllToFront", "Bring All to Front", "", true},
    {"Window", "WindowTakePictureMenu", "Take Picture", "Ctrl+Shift+5"},
    {"Window", "WindowMainMenu", "Main Window", "Ctrl+1", true},
    {"Window", "WindowLogMenu", "Log Window", "Ctrl+2"},
    {"Window", "BayesianMenu", "Bayesian Tools", ""},
    {"Window", "WindowAgentLog", "Agent Log Window", ""},
    {"Window", "WindowStatusMenu", "Status", ""},
    {"Window", "WindowMemoryMenu", "Memory Window", ""},
    {"Help", "HelpMainMenu", "Kestrix Help", "F1"},
    {"Help", "HelpWithWindowMenu", "Help with this Window", "Ctrl+/"},
    {"Help", "MenuShowTip", "Show A Tip", "", false, false, true},
    {"Help", "HelpSendRequestMenu", "Contact Tech Support", "Ctrl+Shift+Y", true},
    {"Help", "GoVersionsMenu", "Look for New Versions", "Ctrl+U"},
    {"Help", "menuAlertBetas", "Look for Beta Versions", "", false, true},
    {"Help", "HelpVersionHistoryMenu", "Version History", ""},
    {"Help", "HelpDownloadMenu", "Download Current Version", ""},
    {"Help", "GoIncompatibilitiesMenu", "Look for Incompatibilities", ""},
    {"Help", "GoOrvaleMenu", "Orvale Media on the Web", "", false, false, true},
    {"Help", "HelpSupportMenu", "Contact Tech Support", "", true},
    {"Help", "AppleAbout", "About Kestrix", "", true},
};

// The bar order, and the order in which menus get their mnemonics; each title must match the rows'
// menu strings exactly, since rows are matched with qstrcmp.
const std::vector<const char*> kMenus = {"File", "Edit", "View", "Message", "Window", "Help"};

// The position of a free letter for the caption's mnemonic: the first letter of a word, or, when
// wordStart is false, any letter; -1 when none is free.
qsizetype freeLetter(const QString& text, const std::set<QChar>& taken, bool wordStart) {
    // Scans left to right and returns the first match; letters are compared in lower case, so "T"
    // and "t" collide. For example, "Move to Trash" with 'm' taken skips index 0 and returns 5,
    // the "t" of "to".
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Only position 0 or a letter after a space starts a word, so the "F" in "Re-Filter"
        // counts only as an ordinary letter.
        const bool starts = i == 0 || text[i - 1] == QLatin1Char(' ');
        if ((starts || !wordStart) && text[i].isLetterOrNumber() &&
            !taken.contains(text[i].toLower()))
            return i;
    }
    // Reached when every letter and digit is taken, or the text is empty.
    return -1;
}

// The '&' inserted before a letter makes Qt show that letter as the mnemonic; a negative position
// leaves the caption unmarked.
QString markedAt(const QString& text, qsizetype position) {
    QString marked = text;
    if (position >= 0)
        marked.insert(position, QLatin1Char('&'));
    return marked;
}

// The caption with a mnemonic: the first free letter of a word, else the first free letter.
QString withMnemonic(const QString& text, std::set<QChar>& taken) {
    // A word-start letter is preferred; only when none is free does any free letter qualify.
    qsizetype pick = freeLetter(text, taken, true);
    if (pick < 0)
        pick = freeLetter(text, taken, false);
    // The letter is recorded only when one was found, so a caption with none comes back unmarked
    // and takes nothing.
    if (pick >= 0)
        taken.insert(text[pick].toLower());
    return markedAt(text, pick);
}

// The two variants of an Alt item never show together, and share a mnemonic.
const char* altPartner(const QString& id) {
    // Names the partner for just one variant of each pair: that variant skips the normal passes in
    // menuMnemonics and borrows its partner's letter.
    if (id == QLatin1String("MessageEmptyTrash2"))
        return "MessageEmptyTrash";
    if (id == QLatin1String("MessageTakeRevenge"))
        return "MessageTakeRevenge2";
    return nullptr;
}

// The mnemonics of one menu's captions: first every caption that can have the first letter of
// a word, then the others any free letter, so that a late caption is not left without one.
std::map<QString, QString> menuMnemonics(const char* menu) {
    std::map<QString, QString> captions;
    std::set<QChar> taken;
    std::vector<const MenuItemSpec*> later;
    for (const MenuItemSpec& item : kItems) {
        // Skips rows of other menus, and the variants that borrow their letter.
        if (qstrcmp(item.menu, menu) != 0 || altPartner(QLatin1String(item.id)))
            continue;
        const QString text = QString::fromUtf8(item.text);
        const qsizetype pick = freeLetter(text, taken, true);
        // A caption with no free word-start letter waits until every other caption has placed its
        // letter, then takes any free letter.
        if (pick < 0) {
            later.push_back(&item);
            continue;
        }
        taken.insert(text[pick].toLower());
        captions[QLatin1String(item.id)] = markedAt(text, pick);
    }
    // These run after the first pass, so they only fill in letters left free by the captions
    // placed before them.
    for (const MenuItemSpec* item : later)
        captions[QLatin1String(item->id)] = withMnemonic(QString::fromUtf8(item->text), taken);
    for (const MenuItemSpec& item : kItems) {
        const char* partner = altPartner(QLatin1String(item.id));
        if (qstrcmp(item.menu, menu) != 0 || !partner)
            continue;
        const QString text = QString::fromUtf8(item.text);
        const QString& other = captions[QLatin1String(partner)];
        // The letter right after the partner's '&'; if the partner has no '&', indexOf gives -1
        // and the caption's first character is used.
        const QChar shared = other[other.indexOf(QLatin1Char('&')) + 1];
        // The search is case-sensitive; if the letter does not occur in this caption, the result
        // is -1 and the caption stays unmarked. The borrowed letter is not added to taken, because
        // the two variants never show at once.
        captions[QLatin1String(item.id)] = markedAt(text, text.indexOf(shared));
    }
    return captions;
}
} // namespace

// Unlike std::map's operator[], an unknown identifier throws rather than adding an entry, so a
// mistyped item name fails at once.
MenuItemState& MenuStates::operator[](const QString& id) {
    const auto found = myStates.find(id);
    if (found == myStates.end())
        throw std::logic_error("no menu item " + id.toStdString());
    return found->second;
}

// Same rule as operator[], for read-only use such as apply.
const MenuItemState& MenuStates::at(const QString& id) const {
    const auto found = myStates.find(id);
    if (found == myStates.end())
        throw std::logic_error("no menu item " + id.toStdString());
    return found->second;
}

const std::vector<const char*>& AppMenus::menuTitles() {
    return kMenus;
}

const std::vector<MenuItemSpec>& AppMenus::items() {
    return kItems;
}

// Lists both members of each pair, whereas altPartner names only the borrowing one.
bool AppMenus::isAltVariant(const QString& id) {
    return id == QLatin1String("MessageEmptyTrash") || id == QLatin1String("MessageEmptyTrash2") ||
           id == QLatin1String("MessageTakeRevenge") || id == QLatin1String("MessageTakeRevenge2");
}

AppMenus::AppMenus() {
    for (const MenuItemSpec& item : kItems) {
        const QString id = QString::fromLatin1(item.id);
        auto* action = new QAction(this);
        action->setObjectName(id);
        action->setCheckable(item.checkable);
        // The shortcut fires only in the active window that shows the action, not
        // application-wide.
        action->setShortcutContext(Qt::WindowShortcut);
        // The identifier is captured by value, so every handler dispatches on the item's string
        // rather than on the action.
        connect(action, &QAction::triggered, this, [this, id] { Q_EMIT chosen(id); });
        myActions[id] = action;
        myHidden[id] = item.hiddenAtStart;
        if (item.separatorBefore) {
            auto* separator = new QAction(this);
            separator->setSeparator(true);
            // The separator is keyed by its item's identifier so that apply can show or hide it
            // together with the item.
            separator->setObjectName(id + QStringLiteral("Separator"));
            mySeparators[id] = separator;
        }
    }
    // Captions come only after every action exists, because each menu's mnemonics are worked out
    // over all of its rows at once.
    for (const char* menu : kMenus) {
        for (const auto& [id, caption] : menuMnemonics(menu))
            myActions[id]->setText(caption);
    }
    // Must follow the loops above, since initialStates reads myHidden and the check marks. apply
    // then finds each stripped caption equal to the table text and keeps these mnemonics.
    myCurrent = initialStates();
    apply(myCurrent);
}

AppMenus::~AppMenus() = default;

QAction* AppMenus::action(const QString& id) const {
    const auto found = myActions.find(id);
    return found == myActions.end() ? nullptr : found->second;
}

// Titles have their own set of letters; traced through the titles, File, Edit, View, Message,
// Window and Help each get their first letter.
void AppMenus::fill(QMenuBar& bar) {
    std::set<QChar> titles;
    for (const char* title : kMenus) {
        QMenu* menu = bar.addMenu(withMnemonic(QString::fromLatin1(title), titles));
        menu->setObjectName(QString::fromLatin1(title) + QStringLiteral("Menu"));
        // Every menu forwards its opening as the one aboutToShow signal.
        connect(menu, &QMenu::aboutToShow, this, &AppMenus::aboutToShow);
        for (const MenuItemSpec& item : kItems) {
            if (qstrcmp(item.menu, title) != 0)
                continue;
            const QString id = QString::fromLatin1(item.id);
            // The same action and separator objects go into every bar that is filled, so a state
            // applied once shows in all windows.
            if (const auto separator = mySeparators.find(id); separator != mySeparators.end())
                menu->addAction(separator->second);
            menu->addAction(myActions[id]);
        }
    }
}

// enabled stays false by default, so handlers must turn on what they handle; checked is copied
// from the action, so check marks carry over between passes.
MenuStates AppMenus::initialStates() const {
    MenuStates states;
    for (const MenuItemSpec& item : kItems) {
        const QString id = QString::fromLatin1(item.id);
        MenuItemState state;
        // myHidden holds every table identifier from the constructor, so at() does not throw here.
        state.visible = !myHidden.at(id);
        state.text = QString::fromUtf8(item.text);
        // An empty shortcut string parses to an empty key sequence, meaning no shortcut.
        state.shortcut = QKeySequence(QString::fromLatin1(item.shortcut));
        state.checked = myActions.at(id)->isChecked();
        states.all().emplace(id, state);
    }
    return states;
}

void AppMenus::setHidden(const QString& id, bool hidden) {
    myHidden.at(id) = hidden;
}

void AppMenus::apply(const MenuStates& states) {
    for (const MenuItemSpec& item : kItems) {
        const QString id = QString::fromLatin1(item.id);
        // The states must hold every table identifier; otherwise at() throws logic_error.
        const MenuItemState& state = states.at(id);
        QAction* action = myActions.at(id);
        // Comparing the caption without its '&' keeps the mnemonic stable across passes while the
        // caption is unchanged.
        if (QString(action->text()).remove(QLatin1Char('&')) != state.text) {
            // The new letter avoids the letters of every other item in the same menu, hidden ones
            // included.
            std::set<QChar> taken = takenMnemonics(item.menu, id);
            action->setText(withMnemonic(state.text, taken));
        }
        action->setShortcut(state.shortcut);
        action->setVisible(state.visible);
        // A hidden item is also disabled, so its shortcut cannot fire; it is still set, and it is
        // kept in myCurrent.
        action->setEnabled(state.enabled && state.visible);
        if (item.checkable)
            action->setChecked(state.checked);
        // Hiding an item hides its separator too.
        if (const auto separator = mySeparators.find(id); separator != mySeparators.end())
            separator->second->setVisible(state.visible);
    }
    myCurrent = states;
}

std::set<QChar> AppMenus::takenMnemonics(const char* menu, const QString& except) const {
    std::set<QChar> taken;
    for (const MenuItemSpec& item : kItems) {
        // Reads each action's current caption, so letters picked in earlier apply calls are
        // counted.
        const QString text = myActions.at(QString::fromLatin1(item.id))->text();
        const qsizetype mark = text.indexOf(QLatin1Char('&'));
        // The item being renamed is left out, so its old letter is free to reuse; for example,
        // "Mark as &Good" contributes 'g'.
        if (qstrcmp(item.menu, menu) == 0 && QLatin1String(item.id) != except && mark >= 0 &&
            mark + 1 < text.size())
            taken.insert(text[mark + 1].toLower());
    }
    return taken;
}
