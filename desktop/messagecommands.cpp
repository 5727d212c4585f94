/*
 * Routes the message commands from the Message menu, the list's contextual menu and the list's
 * Delete or Backspace key to one dispatcher, PerformAction. PerformAction chooses by the code's
 * range: it empties the trash, changes e-mail records, or sends a code to the agent. Record
 * changes run per id through databaseAction and DBAction, and then the list drops or refreshes
 * each row. Agent codes carry the selected ids as blank-joined text. enableMenuItems enables items
 * from the selection and checks the delivery and server items from each row's marks, through
 * selectedMarks and markItems. The constructor builds the contextual menu and connects the
 * selection and model signals so the app re-enables items after each change.
 */
#include "desktop/messagecommands.h"

#include "core/date.h"
#include "core/log.h"
#include "desktop/alertsheet.h"
#include "desktop/app.h"
#include "desktop/displayprefs.h"
#include "desktop/maillist.h"
#include "desktop/menuitems.h"
#include "desktop/messagewindow.h"
#include "desktop/reportoptions.h"
#include "desktop/sendersheet.h"
#include "desktop/sendoptions.h"
#include "model/coremodels.h"
#include "model/emailtable.h"
#include "model/messagetypes.h"
#include "retrieval/accountmodels.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>

#include <algorithm>
#include <array>
#include <utility>

namespace {

using Code = MessageCommands::Code;

// The Message menu's items that run a code.
constexpr std::array<std::pair<const char*, int>, 10> kCodeItems = {{
    {"MessageMarkGood", Code::MarkGood},
    {"MessageMarkSpam", Code::MarkSpam},
    {"MessageReFilter", Code::ReFilter},
    {"MessageMarkSpammer", Code::MarkSpammer},
    {"MessageMarkDomainFriend", Code::MarkDomainFriend},
    {"MessageMarkDomainSpammer", Code::MarkDomainSpammer},
    {"MessageMarkFriend", Code::MarkFriend},
    {"MessageResend", Code::Resend},
    {"MessageMoveToTrash", Code::MoveToTrash},
    {"MessageMoveAlltoTrash", Code::MoveAllToTrash},
}};

// The items that need one selected message, beside those above.
constexpr std::array kSelectionItems = {"MessageTakeRevenge", "MessageTakeRevenge2", "MessageOpen",
                                        "MessageFilterResults"};

// These two checkable items are named because buildListMenu, enableMenuItems and menuItemChosen
// each treat them apart from the plain code items.
constexpr const char* kDeliverItem = "MessageDelivertoEmailClient";
constexpr const char* kRemoveItem = "MessageRemoveFromEmailServer";

// The contextual menu: caption and menu item, an empty caption for a separator.
constexpr std::array<std::pair<const char*, const char*>, 17> kListMenu = {{
    {"Open", "MessageOpen"},
    {"Show filter results", "MessageFilterResults"},
    {"", ""},
    {"Move to Trash", "MessageMoveToTrash"},
    {"", ""},
    {"Mark as Good", "MessageMarkGood"},
    {"Mark as Friend", "MessageMarkFriend"},
    {"Mark Domain as Friend", "MessageMarkDomainFriend"},
    {"", ""},
    {"Mark as Spam", "MessageMarkSpam"},
    {"Mark as Spammer", "MessageMarkSpammer"},
    {"Mark Domain as Spammer", "MessageMarkDomainSpammer"},
    {"", ""},
    {"Add Sender...", "MessageAddSender"},
    {"", ""},
    {"Deliver to Email Client", kDeliverItem},
    {"Remove From Email Server", kRemoveItem},
}};

// The good-mail codes: agentAction clears pending server deletions for these messages before
// telling the agent, and sends good copies afterwards.
bool marksAgent(int code) {
    return code == Code::MarkGood || code == Code::MarkDomainFriend || code == Code::MarkFriend;
}

// Trashing codes remove the list rows instead of refreshing them, and they end with doneRemoving.
bool isTrashing(int code) {
    return code == Code::MoveToTrash || code == Code::MoveAllToTrash;
}

// The Delete key of the list moves the selected messages to the trash.
class DeleteKeyFilter final : public QObject {
public:
    DeleteKeyFilter(QObject* parent, std::function<void()> trash)
        : QObject(parent), myTrash(std::move(trash)) {}

protected:
    // Only an unmodified Delete or Backspace press is taken. It runs the trash callback and
    // returns true so the list never sees the key. Every other event goes to the default filter.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() != Qt::Key_Delete && key->key() != Qt::Key_Backspace) ||
            key->modifiers() != Qt::NoModifier)
            return QObject::eventFilter(watched, event);
        myTrash();
        return true;
    }

private:
    std::function<void()> myTrash;
};

} // namespace

// The object is parented to the list, so it is destroyed with the list. The Delete key goes
// through myApp.choose with the menu item id, the same path a menu choice takes. Selection changes
// and model resets both ask the app to re-enable items, because the enabled and checked states
// depend on both.
MessageCommands::MessageCommands(App& app, MailList& list, QWidget& window)
    : QObject(&list), myApp(app), myList(list), myWindow(window) {
    buildListMenu();
    list.installEventFilter(
        new DeleteKeyFilter(this, [this] { myApp.choose(QStringLiteral("MessageMoveToTrash")); }));
    connect(list.selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { myApp.requestEnabling(); });
    connect(&list.rows(), &QAbstractItemModel::modelReset, this,
            [this] { myApp.requestEnabling(); });
    list.setOpenSelectedRow([this] {
        openSelected(TextView);
        return true;
    });
}

MessageCommands::~MessageCommands() = default;

// For {3, 17, 42} this gives "3 17 42"; an empty vector gives an empty string.
std::string MessageCommands::idText(const std::vector<std::int64_t>& ids) {
    std::string text;
    for (const std::int64_t id : ids) {
        if (!text.empty())
            text += ' ';
        text += std::to_string(id);
    }
    return text;
}

// The ids come out in the reverse of the order selectedRows gives. If it gives rows 2, 5, 7, the
// ids are those of rows 7, 5, 2.
std::vector<std::int64_t> MessageCommands::selectedIDs() const {
    const QList<int> rows = myList.selectedRows();
    std::vector<std::int64_t> ids;
    for (auto row = rows.crbegin(); row != rows.crend(); ++row)
        ids.push_back(myList.IDofRow(*row));
    return ids;
}

// ---------------------------------------------------------------------------------------------
// The commands

void MessageCommands::PerformAction(int code) {
    // In the trash folder, moving to the trash is a no-op, and moving everything to the trash
    // means emptying it.
    if (myList.TrashFolderIsSelected()) {
        if (code == Code::MoveToTrash)
            return;
        if (code == Code::MoveAllToTrash)
            code = Code::EmptyTrash;
    }
    // EmptyTrash (19002) is caught first. Any other code above FirstDatabaseCode (19001) changes
    // records, and codes below it go to the agent. For example, SetDeliver 19005 goes to
    // databaseAction and MarkSpam 902 goes to agentAction.
    if (code == Code::EmptyTrash)
        myApp.client().emptyTrash(myApp.altDown(), &myWindow);
    else if (code > Code::FirstDatabaseCode)
        databaseAction(code);
    else
        agentAction(code);
}

void MessageCommands::databaseAction(int code) {
    std::vector<std::int64_t> ids;
    // Every row is read last to first, in the same order selectedIDs uses. All ids are taken
    // before any row is deleted, so deleting rows cannot shift the indexes being read.
    if (code == Code::MoveAllToTrash) {
        for (int row = myList.rows().rowCount() - 1; row >= 0; --row)
            ids.push_back(myList.IDofRow(row));
    } else {
        ids = selectedIDs();
    }
    const EmailTablePtr table = EmailTable::registered();
    for (const std::int64_t id : ids) {
        const EmailRecordCorePtr record = table->record(id);
        DBAction(code, *record);
        // A trashed row leaves the list; for other codes the row is refreshed to show the new
        // marks.
        if (isTrashing(code))
            myList.deleteRowByID(id);
        else
            myList.refreshRow(id);
    }
    // Emitted once per trashing command, after all rows, even when there were no ids.
    if (isTrashing(code))
        Q_EMIT doneRemoving();
}

// Each case changes fields of the record. The trash and delivery cases then reach the single save
// at the end. The server marks return early, as does any unknown code, which changes nothing.
void MessageCommands::DBAction(int code, EmailRecordCore& record) {
    switch (code) {
    case Code::MoveToTrash:
    case Code::MoveAllToTrash:
        record.setFolder(MailFolders::Trash);
        // A message the e-mail program never collected is not to be collected later, and it
        // goes from the server at the next fetch.
        if (!record.Retrieved() && myList.accountProxied(record.accountID())) {
            record.setDeliver(false);
            record.setDeleted(true);
        }
        record.setTrashdate(OVDate());
        break;
    case Code::SetDeliver:
        // With deliver set and retrieved cleared, the row's Marks.deliver reads 1*2 + 0 = 2.
        // markItems counts that as waiting.
        record.setRetrieved(false);
        record.setDeliver(true);
        break;
    case Code::ClearDeliver:
        record.setDeliver(false);
        break;
    case Code::SetRemoveFromServer:
    case Code::ClearRemoveFromServer:
        // The mark is the UID row's, which is saved at once.
        record.setDeleted(code == Code::SetRemoveFromServer);
        return;
    default:
        return;
    }
    record.save();
}

// Resend and Revenge need an outgoing account. Without one, the user gets a stop alert and nothing
// is sent.
void MessageCommands::agentAction(int code) {
    if ((code == Code::Resend || code == Code::Revenge) &&
        AccountModels::NumberOfOutgoingAccounts() == 0) {
        sheetDialog::Ask(
            QStringLiteral("Can't resend or revenge messages because you do not have an SMTP "
                           "server configured. Open the Kestrix Account preferences and add an "
                           "SMTP server to be used when sending email from Kestrix."),
            QStringLiteral("stop"), QStringLiteral("OK"), true, &myWindow);
        return;
    }
    // With no selection, nothing is sent.
    std::vector<std::int64_t> ids = selectedIDs();
    if (ids.empty())
        return;
    // Only good mail of unproxied accounts that is no longer on the server is copied. If none
    // qualifies, nothing reaches the agent.
    if (code == Code::SendGoodCopies) {
        ids = offServerHelperMessages(ids);
        if (!ids.empty())
            sendCopies(code, std::move(ids));
        return;
    }
    if (code == Code::Resend) {
        sendCopies(code, std::move(ids));
        return;
    }
    // Order matters: pending server deletions are cleared first, then the agent gets the mark.
    // Then SendGoodCopies goes back through PerformAction to agentAction, which reads the
    // selection again.
    if (marksAgent(code))
        keepOnServerForMailProgram(ids);
    sendToAgent(code, ids);
    if (marksAgent(code))
        PerformAction(Code::SendGoodCopies);
}

void MessageCommands::sendToAgent(int code, const std::vector<std::int64_t>& ids) {
    myApp.client().agent()->sendTextToApp(code, idText(ids));
}

void MessageCommands::sendCopies(int code, std::vector<std::int64_t> ids) {
    // A missing agent is relaunched (and the user told) before any copy is made.
    const KestrixAgentPeerPtr agent = myApp.client().agent();
    SendOptionsSheet sheet(&myWindow);
    // sendMessages receives the id vector. Nothing is sent when it returns false or leaves the
    // vector empty.
    if (!sheet.sendMessages(ids) || ids.empty())
        return;
    // If the agent call throws, the copies just made are deleted before the exception goes on to
    // the caller.
    try {
        agent->sendTextToApp(code, idText(ids));
    } catch (...) {
        SendOptionsSheet::deleteCopies(ids); // nothing would ever send them
        throw;
    }
}

// The messages of accounts that are not proxied and that are no longer on the server: the
// e-mail program cannot collect them any more, so they are sent to it.
std::vector<std::int64_t>
MessageCommands::offServerHelperMessages(const std::vector<std::int64_t>& ids) const {
    std::vector<std::int64_t> kept;
    const EmailTablePtr table = EmailTable::registered();
    for (const std::int64_t id : ids) {
        const EmailRecordCorePtr record = table->record(id);
        if (!myList.accountProxied(record->accountID()) && !record->Online())
            kept.push_back(id);
    }
    return kept;
}

// Good mail of an account that is not proxied stays on the server for the e-mail program: its
// pending deletions are cleared in one statement before the agent hears of it.
void MessageCommands::keepOnServerForMailProgram(const std::vector<std::int64_t>& ids) {
    const EmailTablePtr table = EmailTable::registered();
    std::vector<OVVariant> params;
    std::string marks;
    for (const std::int64_t id : ids) {
        // Proxied accounts are skipped, so their pending deletions stay as they were.
        if (myList.accountProxied(table->record(id)->accountID()))
            continue;
        // Each kept id adds one placeholder and one bound value. For three ids, marks becomes
        // "?,?,?" and params holds the three ids in order.
        marks += marks.empty() ? "?" : ",?";
        params.emplace_back(id);
    }
    // When every message belongs to a proxied account, no statement is run.
    if (params.empty())
        return;
    // UID rows are matched to e-mail rows by both uid and account id, and their scheduled column
    // is reset to 0. The ids are bound as parameters, so only the placeholder count changes the
    // statement text.
    table->database()->execute(
        {"UPDATE uids_refactored SET " + std::string(kUIDScheduledColumn) +
             " = 0 WHERE EXISTS (SELECT 1 FROM email WHERE email.uid = uids_refactored.uid AND "
             "email.accountID = uids_refactored.account_id AND email.emailid IN (" +
             marks + "))",
         std::move(params)});
}

// A cancelled options dialog or an unready external reporter stops the report. Otherwise Revenge
// (915) goes through PerformAction to agentAction.
void MessageCommands::TakeRevenge(bool ask) {
    if (ask && !ReportOptionsDialog::run(&myWindow))
        return;
    if (!ReportOptionsDialog::externalReporterReady(&myWindow))
        return;
    PerformAction(Code::Revenge);
}

void MessageCommands::openSelected(View view) {
    // The view is stored before any window opens.
    DisplayPrefs::setValue("EmailMessageView_value", static_cast<int>(view));
    const std::vector<std::int64_t> ids = selectedIDs();
    // With kOpenWithoutAsking at 5, six selected messages bring up the question and five do not.
    if (ids.size() > kOpenWithoutAsking) {
        const QString answer = sheetDialog::Ask(
            QStringLiteral("Do you really want to open all %1 selected email messages? Each "
                           "will open into a separate window.")
                .arg(ids.size()),
            QStringLiteral("caution"), QStringLiteral("D:OK|C:Cancel"), false, &myWindow);
        // Only an "OK" answer opens the windows; any other answer opens none.
        if (answer != QLatin1String("OK"))
            return;
    }
    // Walking the reversed ids backwards opens the windows in selectedRows order.
    for (auto id = ids.crbegin(); id != ids.crend(); ++id)
        EmailMessageWindow::open(myApp, *id);
}

// A new sender from the first selected message.
void MessageCommands::addSender() {
    const auto rows = myList.selectedRows();
    if (rows.isEmpty())
        return;
    // The lowest row index is used, not the first row clicked.
    const std::int64_t id = myList.IDofRow(*std::min_element(rows.begin(), rows.end()));
    // If no record is found for the id, no sheet opens.
    if (const EmailRecordCorePtr message = EmailTable::registered()->record(id))
        SenderSheet::newSenderFromMessage(*message, &myWindow);
}

// ---------------------------------------------------------------------------------------------
// Menus

MessageCommands::MarkItems MessageCommands::markItems(const std::vector<Marks>& selected) {
    // With no selection, every field keeps its default: delivery unknown, and removal disabled and
    // unchecked.
    MarkItems items;
    if (selected.empty())
        return items;
    // A row is waiting when deliver > 1. Deliver set with retrieved clear gives 2 and counts;
    // retrieved alone gives 1 and does not.
    const auto waiting = [](const Marks& marks) { return marks.deliver > 1; };
    // A mixed selection leaves deliverChecked empty, and enableMenuItems then keeps the item's
    // current check.
    if (std::all_of(selected.begin(), selected.end(), waiting))
        items.deliverChecked = true;
    else if (std::none_of(selected.begin(), selected.end(), waiting))
        items.deliverChecked = false;
    const auto onServer = [](const Marks& marks) { return marks.scheduled.has_value(); };
    // Removal is enabled if any row is still on the server. It is checked when every row is either
    // off the server or scheduled for deletion. For example, [off server, true] gives enabled and
    // checked, and [false] gives enabled and unchecked.
    items.removeEnabled = std::any_of(selected.begin(), selected.end(), onServer);
    items.removeChecked = std::all_of(selected.begin(), selected.end(), [](const Marks& marks) {
        return !marks.scheduled || *marks.scheduled;
    });
    return items;
}

std::vector<MessageCommands::Marks> MessageCommands::selectedMarks() const {
    std::vector<Marks> marks;
    for (const int row : myList.selectedRows()) {
        const OVVariant& online = myList.rows().cell(row, MailList::Online);
        Marks mark{static_cast<int>(myList.rows().cell(row, MailList::Deliver).toInt64()), {}};
        // A null or empty Online cell means the message is not on the server. Otherwise its truth
        // value says whether deletion there is scheduled.
        if (!online.isNull() && !online.toString().empty())
            mark.scheduled = online.toBool();
        marks.push_back(mark);
    }
    return marks;
}

void MessageCommands::enableMenuItems(MenuStates& states) const {
    const bool selected = !myList.selectedRows().isEmpty();
    const bool trash = myList.TrashFolderIsSelected();
    // Every code item and selection item first follows the selection alone. The trash rules below
    // then override two of them.
    for (const auto& [id, code] : kCodeItems)
        states[QLatin1String(id)].enabled = selected;
    for (const char* id : kSelectionItems)
        states[QLatin1String(id)].enabled = selected;
    // Set after the loop so that, in the trash folder, this override wins over the plain selection
    // rule.
    states[QStringLiteral("MessageMoveToTrash")].enabled = selected && !trash;
    // Moving everything depends on the list having rows, not on a selection.
    states[QStringLiteral("MessageMoveAlltoTrash")].enabled =
        myList.rows().rowCount() > 0 && !trash;
    states[QStringLiteral("MessageAddSender")].enabled = selected;

    const MarkItems marks = markItems(selectedMarks());
    MenuItemState& deliver = states[QLatin1String(kDeliverItem)];
    deliver.enabled = selected;
    // A mixed selection leaves the existing check as it was.
    if (marks.deliverChecked)
        deliver.checked = *marks.deliverChecked;
    MenuItemState& remove = states[QLatin1String(kRemoveItem)];
    remove.enabled = selected && marks.removeEnabled;
    remove.checked = marks.removeChecked;
    // The contextual menu copies the enabled states through each action's menuItem property.
    // Separators have no property. Every item id of kListMenu is given a state above, so at finds
    // each one.
    for (QAction* action : myMenu->actions()) {
        const QString item = action->property("menuItem").toString();
        if (!item.isEmpty())
            action->setEnabled(states.at(item).enabled);
    }
}

bool MessageCommands::menuItemChosen(const QString& id) {
    for (const auto& [item, code] : kCodeItems) {
        if (id == QLatin1String(item)) {
            PerformAction(code);
            return true;
        }
    }
    // Only "MessageTakeRevenge2" shows the report options first.
    if (id == QLatin1String("MessageTakeRevenge") || id == QLatin1String("MessageTakeRevenge2"))
        TakeRevenge(id.endsWith(QLatin1Char('2')));
    else if (id == QLatin1String("MessageOpen"))
        openSelected(TextView);
    else if (id == QLatin1String("MessageFilterResults"))
        openSelected(FilterResultsView);
    else if (id == QLatin1String("MessageAddSender"))
        addSender();
    else if (id == QLatin1String(kDeliverItem))
        toggleMark(id, Code::SetDeliver, Code::ClearDeliver);
    else if (id == QLatin1String(kRemoveItem))
        toggleMark(id, Code::SetRemoveFromServer, Code::ClearRemoveFromServer);
    else
        return false;
    return true;
}

// The item sets the mark when it showed none and clears it when it did. (The action is
// checkable, so a click has already turned its check mark over.)
void MessageCommands::toggleMark(const QString& id, int setCode, int clearCode) {
    // The current check is read from the app's menu states.
    const bool shown = myApp.menus().current().at(id).checked;
    PerformAction(shown ? clearCode : setCode);
}

void MessageCommands::buildListMenu() {
    myMenu = new QMenu(&myList);
    myMenu->setObjectName(QStringLiteral("listMenu"));
    for (const auto& [caption, item] : kListMenu) {
        // An empty caption makes a separator.
        if (!*caption) {
            myMenu->addSeparator();
            continue;
        }
        QAction* action = myMenu->addAction(QString::fromLatin1(caption));
        const QString id = QLatin1String(item);
        // enableMenuItems reads this property to find each action's state.
        action->setProperty("menuItem", id);
        // Here the two marks are always set.
        const int code = id == QLatin1String(kDeliverItem)  ? Code::SetDeliver
                         : id == QLatin1String(kRemoveItem) ? Code::SetRemoveFromServer
                                                            : 0;
        // Items other than the two marks go through myApp.choose with their id, the same call the
        // Delete key uses.
        if (!code) {
            connect(action, &QAction::triggered, this, [this, id] { myApp.choose(id); });
            continue;
        }
        // Exceptions from setting a mark are logged here, not propagated out of the signal.
        // Enabling is requested afterwards so the menus show the new marks.
        connect(action, &QAction::triggered, this, [this, code] {
            try {
                PerformAction(code);
            } catch (...) {
                OVLog::process(std::current_exception(), "MailList.listMenu", false);
            }
            myApp.requestEnabling();
        });
    }
    myList.setContextMenuPolicy(Qt::CustomContextMenu);
    connect(&myList, &QWidget::customContextMenuRequested, this, [this](const QPoint& point) {
        // States are recomputed just before the popup, so the menu matches the selection at that
        // moment. The signal's point is mapped from the viewport's coordinates.
        myApp.runEnabling();
        myMenu->popup(myList.viewport()->mapToGlobal(point));
    });
}
