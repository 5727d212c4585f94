/*
 * Shows the messages of the selected mailbox row or of a search in a threaded query list, and
 * keeps that list in step with the model's record events. A selection, search or sort goes through
 * runQuery. runQuery stores an optional Restore in myRestore: the selected ids, the scroll
 * positions and whether to emit reloaded. queryDone takes the Restore back once the rows are
 * loaded and reapplies it. Sort and scroll positions are kept per view in DisplayPrefs under a
 * prefix plus the row's id. refreshRow reruns the current condition for one id, so a single
 * message is added, updated or dropped without a reload. The delegate draws the score, online and
 * delivery columns from the hidden status and account id cells.
 */
#include "desktop/maillist.h"

#include "core/date.h"
#include "core/log.h"
#include "desktop/clientmodule.h"
#include "desktop/displayprefs.h"
#include "desktop/mailboxrow.h"
#include "model/emailcolumns.h"
#include "model/emailtable.h"
#include "model/messagetypes.h"

#include <QApplication>
#include <QHeaderView>
#include <QLocale>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QThread>

#include <array>

namespace {

// The query's fields, then the headings, of the columns in order; the last two are hidden.
constexpr const char* kFields =
    "score,calc_online,calc_deliver,fromF,subjectF,downloaded,toF,status,accountID";
// Parallel to kFields: refreshRow pairs kHeadings[i] with the i-th field, so both lists keep the
// order of the Column enum.
const QStringList kHeadings = {
    QStringLiteral("Score"), QStringLiteral("\u2022"),  QStringLiteral("\u25CA"),
    QStringLiteral("From"),  QStringLiteral("Subject"), QStringLiteral("Received"),
    QStringLiteral("To"),    QStringLiteral("status"),  QStringLiteral("accountID")};
// The width of each column by index, applied by openList from Score onward.
constexpr std::array kDefaultWidths = {50, 20, 20, 300, 300, 130, 200, 0};

QIcon icon(const char* name) {
    return QIcon(QStringLiteral(":/icons/%1.png").arg(QLatin1String(name)));
}

// For example, the prefix "SortColumn-" and a row whose id is "Spam/Definite" give the key
// "SortColumn-Spam/Definite".
std::string viewKey(const char* prefix, const MailboxRow& row) {
    return prefix + row.id();
}

// Draws the cells that are pictures rather than text.
class MailListDelegate final : public QStyledItemDelegate {
public:
    explicit MailListDelegate(MailList& list) : QStyledItemDelegate(&list), myList(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // paintScore paints the score column entirely; every other column first gets the default
        // painting.
        if (index.column() == MailList::Score) {
            paintScore(painter, option, index);
            return;
        }
        QStyledItemDelegate::paint(painter, option, index);
        if (index.column() != MailList::Online)
            return;
        // Reads the raw cell, because initStyleOption clears the display text of this column.
        const OVVariant& online = myList.rows().cell(index.row(), MailList::Online);
        if (online.isNull())
            return; // no longer on the server
        const QRect cell = option.rect;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setBrush(option.palette.text());
        painter->setPen(Qt::NoPen);
        // The radius is a third of the shorter side: a 20 by 18 cell gives a dot of radius 6,
        // twelve pixels across.
        const int size = std::min(cell.width(), cell.height()) / 3;
        painter->drawEllipse(cell.center(), size, size);
        if (online.toBool()) {
            // Scheduled for deletion from the server: crossed out.
            painter->setPen(QPen(option.palette.text(), 1.5));
            painter->drawLine(cell.topLeft() + QPoint(1, 1), cell.bottomRight() - QPoint(1, 1));
        }
        painter->restore();
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        // The base options come first, so each case below only replaces the text or adds an icon.
        QStyledItemDelegate::initStyleOption(option, index);
        const int row = index.row();
        switch (index.column()) {
        case MailList::Score: {
            // The status comes from the hidden Status column of the same row, not from the score
            // cell.
            const int status = myList.rows().cell(row, MailList::Status).toInt();
            option->icon = ClientModule::EmailTypeToIcon(status);
            option->features |= QStyleOptionViewItem::HasDecoration;
            // A message still waiting shows "?" in place of a score; statuses 21 to 24 show the
            // icon alone.
            if (status == MessageTypes::WaitingToBeFiltered)
                option->text = QStringLiteral("?");
            else if (status >= 21 && status <= 24)
                option->text.clear();
            break;
        }
        case MailList::Online:
            option->text.clear();
            break;
        case MailList::Deliver:
            decorateDelivery(option, row);
            break;
        case MailList::Received: {
            const OVDate date =
                OVDate::fromSql(myList.rows().cell(row, MailList::Received).toString());
            // A value that does not parse keeps the text the base options gave it.
            if (date.isValid())
                option->text = QLocale().toString(date.dateTime(), QLocale::ShortFormat);
            break;
        }
        default:
            break;
        }
    }

private:
    // The type's icon, then the score from x 20, so that "100" fits the narrow column.
    void paintScore(QPainter* painter, const QStyleOptionViewItem& option,
                    const QModelIndex& index) const {
        // initStyleOption supplies the icon and text. They are then removed from the copy, so the
        // style draws only the background and the selection. The icon and text are drawn by hand
        // at fixed places below.
        QStyleOptionViewItem cell = option;
        initStyleOption(&cell, index);
        const QIcon typeIcon = cell.icon;
        const QString text = cell.text;
        cell.icon = QIcon();
        cell.text.clear();
        cell.features &= ~QStyleOptionViewItem::HasDecoration;
        const QWidget* view = option.widget;
        QStyle* style = view ? view->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, view);
        constexpr int kIconSize = 16;
        constexpr int kTextX = 20;
        const QRect rect = option.rect;
        // The icon sits 2 pixels from the left and is centred vertically: a 22 pixel row puts its
        // top 3 pixels below the row's top.
        typeIcon.paint(painter, QRect(rect.left() + 2, rect.top() + (rect.height() - kIconSize) / 2,
                                      kIconSize, kIconSize));
        painter->save();
        // The text colour follows the selection, so the score stays readable on the highlight.
        painter->setPen(option.state.testFlag(QStyle::State_Selected)
                            ? option.palette.highlightedText().color()
                            : option.palette.text().color());
        painter->drawText(rect.adjusted(kTextX, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
        painter->restore();
    }

    // (deliver * 2) + retrieved: odd when the e-mail program took it, 2 while it waits for it.
    void decorateDelivery(QStyleOptionViewItem* option, int row) const {
        option->text.clear();
        const std::int64_t value = myList.rows().cell(row, MailList::Deliver).toInt64();
        const std::int64_t account = myList.rows().cell(row, MailList::AccountID).toInt64();
        const char* name = nullptr;
        // Values 1 and 3 are odd (retrieved 1) and get the program's icon. Value 2 (deliver 1,
        // retrieved 0) gets the outgoing icon only for a proxied account. Value 0 gets no icon.
        if (value % 2 == 1)
            name = "kestrix";
        else if (value == 2 && myList.accountProxied(account))
            name = "mail-outgoing";
        if (!name)
            return;
        option->icon = icon(name);
        option->features |= QStyleOptionViewItem::HasDecoration;
    }

    MailList& myList;
};

} // namespace

MailList::MailList(QWidget* parent) : OVQueryListbox(parent) {
    setObjectName(QStringLiteral("mailListbox"));
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setItemDelegate(new MailListDelegate(*this));
    // Every finished load goes to queryDone, which applies a pending Restore.
    connect(this, &OVQueryListbox::QueryDone, this, &MailList::queryDone);
    // A click on a heading sorts through sortPressed, which also stores the sort for the current
    // view.
    setHeaderPressed([this](int column) { return sortPressed(column); });
}

MailList::~MailList() = default;

void MailList::openList() {
    // The model and column names are set before open(), and the widths and hidden columns before
    // the first load.
    setListModelName(EmailTable::kName);
    setColumnNames(kFields);
    rows().setColumns(kHeadings);
    for (std::size_t column = 0; column < kDefaultWidths.size(); ++column)
        setColumnWidth(static_cast<int>(column), kDefaultWidths[column]);
    // These columns hold icons or hidden values, so their width is fixed.
    for (const int column : {Score, Online, Deliver, Status, AccountID})
        header()->setSectionResizeMode(column, QHeaderView::Fixed);
    setColumnHidden(Status, true);
    setColumnHidden(AccountID, true);
    setLoadInThread(true);
    open();
}

bool MailList::accountProxied(std::int64_t accountID) const {
    // A hook set with setAccountProxied replaces the lookup entirely.
    if (myAccountProxied)
        return myAccountProxied(accountID);
    // With no accounts model, or no such record, the account counts as not proxied.
    const OVModelPtr accounts = OVModelGlobals::model("Accounts");
    const auto account = accounts ? accounts->value(accountID).toObject<OVRecord>() : nullptr;
    return account && account->field("proxied").toBool();
}

bool MailList::TrashFolderIsSelected() const {
    return myMailbox && myMailbox->folder() == MailFolders::Trash;
}

std::vector<std::int64_t> MailList::selectedIDs() const {
    std::vector<std::int64_t> ids;
    // The ids come in the order selectedRows gives. They serve as the Restore selection, so the
    // selection survives a reload that reorders the rows.
    for (const int row : selectedRows())
        ids.push_back(IDofRow(row));
    return ids;
}

OVStatement MailList::condition() const {
    // A shown search wins over the mailbox. Otherwise myMailbox is dereferenced, so callers first
    // check that a mailbox is selected, as runQuery and refreshRow do.
    if (mySearchShown)
        return MailQueries::searchCondition(mySearchText, myScope, myMailbox);
    return {MailQueries::whereClause(*myMailbox), {}};
}

void MailList::runQuery(std::optional<Restore> restore) {
    // Stored before the query starts, so that queryDone, connected to QueryDone, finds it.
    myRestore = std::move(restore);
    // With nothing to show, the list is emptied without a query. The restore is taken back here
    // because no queryDone follows, and reloaded is still emitted if the restore asked for it.
    if (!myMailbox && !mySearchShown) {
        rows().clear();
        if (std::exchange(myRestore, std::nullopt).value_or(Restore{}).announce)
            Q_EMIT reloaded();
        return;
    }
    OVStatement statement = condition();
    query(MailQueries::selectClause() + statement.sql, std::move(statement.params));
}

void MailList::queryDone() {
    // Taking the restore empties myRestore, so a later load started by runQuery(std::nullopt)
    // restores nothing.
    const std::optional<Restore> restore = std::exchange(myRestore, std::nullopt);
    if (!restore)
        return;
    // An id no longer in the list gives a row below zero and is skipped.
    for (const std::int64_t id : restore->selected)
        if (const int row = rowOfID(id); row >= 0)
            selectionModel()->select(rows().index(row, 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    horizontalScrollBar()->setValue(restore->scrollX);
    verticalScrollBar()->setValue(restore->scrollY);
    if (restore->announce)
        Q_EMIT reloaded();
}

void MailList::storeScroll() {
    // Without a mailbox there is no view key to store under.
    if (!myMailbox)
        return;
    DisplayPrefs::setValue(viewKey("ScrollY-", *myMailbox), verticalScrollBar()->value());
    DisplayPrefs::setValue(viewKey("ScrollX-", *myMailbox), horizontalScrollBar()->value());
}

void MailList::selectedMailbox(const MailboxRow* row) {
    // Choosing the same row again keeps its selection; a different row starts with none.
    const bool same = row == myMailbox;
    const std::vector<std::int64_t> reselect = same ? selectedIDs() : std::vector<std::int64_t>{};
    // Stores the scroll of the view being left, before myMailbox points at the new one.
    storeScroll();
    myMailbox = row;
    if (!row) {
        runQuery(std::nullopt);
        Q_EMIT selectedMailboxChanged();
        return;
    }
    // The column is stored plus one. A missing setting (0) becomes -1, no sort; a stored 6 becomes
    // column 5, Received. Values past Status also mean no sort.
    const int column = DisplayPrefs::value(viewKey("SortColumn-", *row)).toInt() - 1;
    const bool descending = DisplayPrefs::value(viewKey("SortDirection-", *row)).toInt() ==
                            static_cast<int>(SortDirection::Descending);
    sortBy(column >= 0 && column <= Status ? column : -1,
           descending ? SortDirection::Descending : SortDirection::Ascending);
    // A search not scoped to "Selected" ends when another mailbox is chosen. A "Selected" search
    // stays and reruns within the new row through condition().
    if (mySearchShown && myScope != MailQueries::SearchScope::Selected)
        mySearchShown = false;
    // The new view's stored scroll positions are applied when its rows arrive; reloaded is not
    // emitted.
    runQuery(Restore{reselect, DisplayPrefs::value(viewKey("ScrollX-", *row)).toInt(),
                     DisplayPrefs::value(viewKey("ScrollY-", *row)).toInt(), false});
    Q_EMIT selectedMailboxChanged();
}

void MailList::search(const QString& text, MailQueries::SearchScope scope) {
    myScope = scope;
    if (text.isEmpty()) {
        // Ending a search reruns the mailbox query, keeping the selection and scrolling to the
        // top. With no search shown, nothing happens.
        if (std::exchange(mySearchShown, false))
            runQuery(Restore{selectedIDs(), 0, 0, false});
        return;
    }
    mySearchShown = true;
    mySearchText = text.toStdString();
    // A new search keeps no selection and no scroll position.
    runQuery(std::nullopt);
}

void MailList::reload() {
    reloadQuietly(true);
}

void MailList::reloadQuietly(bool announce) {
    // Keeps the current selection and scroll across the reload; announce decides whether reloaded
    // is emitted afterwards.
    runQuery(Restore{selectedIDs(), horizontalScrollBar()->value(), verticalScrollBar()->value(),
                     announce});
}

bool MailList::sortPressed(int column) {
    // Clicking the sorted column while it is ascending makes it descending; any other click sorts
    // ascending. Clicking Subject three times gives ascending, then descending, then ascending
    // again.
    const SortDirection direction =
        column == sortColumn() && sortDirection() == SortDirection::Ascending
            ? SortDirection::Descending
            : SortDirection::Ascending;
    sortBy(column, direction);
    if (myMailbox) {
        // Stored plus one, matching the decoding in selectedMailbox.
        DisplayPrefs::setValue(viewKey("SortColumn-", *myMailbox), column + 1);
        DisplayPrefs::setValue(viewKey("SortDirection-", *myMailbox), static_cast<int>(direction));
    }
    // The rows reload with the selection and scroll kept, and reloaded is not emitted.
    reloadQuietly(false);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Events of the model "email"

void MailList::handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* /*broadcaster*/) {
    // Events can arrive on another thread; the handling always runs on the list's own thread,
    // either directly or queued.
    if (QThread::currentThread() == thread()) {
        handleMailEvent(event);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, event] { handleMailEvent(event); }, Qt::QueuedConnection);
}

void MailList::handleMailEvent(const OVEventPtr& event) {
    // Any error is logged rather than leaving the event handler.
    try {
        const std::string& name = event->name();
        if (name == "TrashEmptied" || name == "TrashDecomposed") {
            // Emptying the trash changes the list only when the trash is shown; the signal goes
            // out either way.
            if (TrashFolderIsSelected())
                reloadQuietly(false);
            Q_EMIT trashEmptied();
        } else if (name == "OldMailTrashed") {
            reload();
        } else if (name == "RecordAdded" || name == "RecordChanged") {
            std::int64_t id = event->getNamedParameter("recordID").toInt64();
            // When the event carries the record, the record's id is used instead of the recordID
            // parameter.
            if (const auto record = event->getNamedParameter("record").toObject<OVRecord>())
                id = record->id();
            refreshRow(id);
        } else if (name == "RecordDeleted") {
            deleteRowByID(event->getNamedParameter("recordID").toInt64());
        }
    } catch (...) {
        OVLog::process(std::current_exception(), "MailList.handleOVEvent", false);
    }
}

void MailList::refreshRow(std::int64_t id) {
    // While rows are loading, the running query already sees the change. With no view or no model
    // there is nothing to refresh.
    if (loading() || (!myMailbox && !mySearchShown) || !listModel())
        return; // the rows being loaded show it as it is now
    OVStatement statement = condition();
    // The id binds to the trailing "?", after the condition's own parameters.
    statement.params.emplace_back(id);
    OVRecordSet found =
        listModel()->query(MailQueries::selectClause() + "(" + statement.sql + ") AND email." +
                               std::string(EmailColumns::primaryKey) + " = ?",
                           std::move(statement.params));
    found.moveFirst();
    const int row = rowOfID(id);
    // No match means the message has left this view, so any row shown for it is removed.
    if (found.eof()) {
        if (row >= 0)
            rows().removeRowAt(row);
        return;
    }
    const QStringList fields = QString::fromLatin1(kFields).split(QLatin1Char(','));
    if (row >= 0) {
        OVDictionary cells;
        // Cells are keyed by heading and filled from the field at the same index.
        for (int column = 0; column < fields.size(); ++column)
            cells.setValue(kHeadings[column].toStdString(),
                           found.field(fields[column].toStdString()));
        rows().updateCells(row, cells);
        return;
    }
    // A message that now matches but is not listed is appended with its id and one cell per field,
    // in kFields order.
    OVQueryListModel::Row added{id, {}};
    for (const QString& field : fields)
        added.cells.push_back(found.field(field.toStdString()));
    rows().appendRows({std::move(added)});
}
