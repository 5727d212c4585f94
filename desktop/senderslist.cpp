/*
 * Shows the sender table as a query list box. Its rows come from a select of the columns in
 * kColumns plus the primary key, filtered by an address search that reload repeats. A delegate
 * turns each stored code into what the user reads, through cellText and kindIcon. handleEvent runs
 * on the list's own thread, where the import queue's news sets myImporting and holds back row
 * refreshes until the queue empties, after which the list reloads once. Removal and export act on
 * the ids of the rows shown, so they follow the current search.
 */
#include "desktop/senderslist.h"

#include "core/log.h"
#include "desktop/boundcontrol.h"
#include "desktop/mailqueries.h"
#include "filter/addressimport.h"
#include "filter/senders.h"
#include "link/agentlocator.h"
#include "persistence/database.h"

#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QMimeData>
#include <QStyledItemDelegate>

#include <array>

namespace {

// Index of each shown column; the order must match kColumns and kHeadings, since the delegate and
// cellText switch on these values.
enum Column { KindColumn, FieldColumn, UserColumn, DomainColumn };

constexpr std::array<const char*, 4> kHeadings = {"Type", "Field", "User", "Domain Name"};
// There are only three widths for four columns: the Domain column gets none and fills the
// remaining width through setStretchLastSection in the constructor.
constexpr std::array<int, 3> kWidths = {40, 80, 90};

// Friend and Spammer have their own icons; every other kind gets the generic mailbox icon.
QIcon kindIcon(int kind) {
    switch (kind) {
    case SenderKind::Friend:
        return QIcon(QStringLiteral(":/icons/mark-friend.png"));
    case SenderKind::Spammer:
        return QIcon(QStringLiteral(":/icons/mark-spam.png"));
    default:
        return QIcon(QStringLiteral(":/icons/mailboxes.png"));
    }
}

// Draws the stored codes as the user knows them: the kind as its icon, the header as its label,
// an empty user as "<anyone>" in grey and the domain after "@".
class SenderCells : public QStyledItemDelegate {
public:
    // Keeps a reference to the list's model and reads each cell's stored value from it, so the
    // model must outlive this delegate.
    SenderCells(const OVQueryListModel& rows, QObject* parent)
        : QStyledItemDelegate(parent), myRows(rows) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const OVVariant& value = myRows.cell(index.row(), index.column());
        // The text comes from cellText first; the Kind column then drops it so that only the icon
        // shows.
        option->text = SendersListbox::cellText(index.column(), value);
        if (index.column() == KindColumn) {
            option->text.clear();
            option->icon = kindIcon(value.toInt());
            option->features |= QStyleOptionViewItem::HasDecoration;
        } else if (index.column() == UserColumn && value.toString().empty()) {
            // Grey is set for both normal and highlighted text, so "<anyone>" stays grey when its
            // row is selected.
            const QColor grey(128, 128, 128);
            option->palette.setColor(QPalette::Text, grey);
            option->palette.setColor(QPalette::HighlightedText, grey);
        }
    }

private:
    const OVQueryListModel& myRows;
};

} // namespace

SendersListbox::SendersListbox(QWidget* parent) : OVQueryListbox(parent) {
    setObjectName(QStringLiteral("SendersList"));
    // The stored column names and the translated headings are set separately; refreshRow relies on
    // them pairing up by position.
    setColumnNames(kColumns);
    QStringList headings;
    for (const char* heading : kHeadings)
        headings << tr(heading);
    rows().setColumns(headings);
    for (std::size_t column = 0; column < kWidths.size(); ++column)
        setColumnWidth(static_cast<int>(column), kWidths[column]);
    header()->setStretchLastSection(true);
    setItemDelegate(new SenderCells(rows(), this));
    setRootIsDecorated(false);
    // Lets several rows be selected and dragged out together as text.
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDropIndicatorShown(false);
}

SendersListbox::~SendersListbox() {
    // Drops the listeners that load registered, so no broadcaster reaches a destroyed list.
    OVEventGlobals::stopListening(this);
}

void SendersListbox::load(AgentLocator* locator) {
    setListModelName("Senders");
    open();
    // When the table does not exist, no import-queue events reach the list and myImporting stays
    // false.
    if (const SenderTablePtr table = SenderTable::shared())
        OVEventGlobals::ListenTo(this, &table->importqueue());
    if (locator)
        OVEventGlobals::ListenTo(this, locator);
    search({});
}

// The primary key follows the four shown columns, beyond the last Column value the delegate
// handles.
std::string SendersListbox::selectClause() const {
    return std::string("select ") + kColumns + "," + SenderTable::shared()->primaryKeyName() +
           " from " + SenderTable::shared()->tableName();
}

// mySearch is stored first so that reload repeats exactly this query. The search text never enters
// the SQL: it goes in as a bound parameter built by containsPattern, and ESCAPE makes backslash
// the pattern's escape character.
void SendersListbox::search(const QString& text) {
    mySearch = text;
    if (text.isEmpty()) {
        query(selectClause());
        return;
    }
    query(selectClause() + " where address LIKE ? ESCAPE '\\'",
          {MailQueries::containsPattern(text.toStdString())});
}

void SendersListbox::reload() {
    search(mySearch);
}

// The ids are read before rows().clear(), because IDofRow reads the rows being cleared. An id
// whose sender no longer exists is skipped, and every deletion sits in one transaction that is
// committed only after the loop.
void SendersListbox::removeAll() {
    const SenderTablePtr table = SenderTable::shared();
    std::vector<std::int64_t> shown;
    for (int row = 0; row < rows().rowCount(); ++row)
        shown.push_back(IDofRow(row));
    rows().clear();
    OVTransaction transaction(*table->db());
    for (const std::int64_t id : shown)
        if (const SenderRecordPtr sender = table->sender(id))
            sender->deleteRecord();
    transaction.commit();
}

// Rows with no record are skipped; each record gives one line ending in '\n', so two rows give two
// lines and a trailing line break.
QString SendersListbox::dragText(const QList<int>& selected) const {
    QString text;
    for (const int row : selected)
        if (const OVRecordPtr record = recordOfRow(row))
            text += QString::fromStdString(record->toText(kExportFields)) + QLatin1Char('\n');
    return text;
}

void SendersListbox::exportTo(const QString& file) {
    const SenderTablePtr table = SenderTable::shared();
    std::string sql = "Select * from " + table->tableName();
    // With a search, the export is limited to the ids shown: rows with ids 3 and 7 give " where
    // <key> in (3,7)". With no search, every sender is exported.
    if (!mySearch.isEmpty()) {
        // The ids are the list's own numbers, so they may stand in the text.
        std::string ids;
        for (int row = 0; row < rows().rowCount(); ++row)
            ids += (ids.empty() ? "" : ",") + std::to_string(IDofRow(row));
        sql += " where " + table->primaryKeyName() + " in (" + ids + ")";
    }
    table->exportRows(file, 1, sql, kExportFields);
}

void SendersListbox::exportSenders(QWidget* window) {
    const QString file = QFileDialog::getSaveFileName(
        window, tr("Export Addresses"), QDir::home().filePath(QString::fromLatin1(kExportName)),
        tr("Text (*.txt);;XML (*.xml)"));
    // An empty name means the dialog was cancelled, so nothing is written.
    if (file.isEmpty())
        return;
    // Any exception from the export is logged and not passed on, so the caller sees no failure.
    try {
        exportTo(file);
    } catch (...) {
        OVLog::process(std::current_exception(), "SendersListbox.export", false);
    }
}

// For example, the domain "example.org" gives "@example.org" and an empty user gives "<anyone>".
// Any other column, such as the primary key, shows its value's plain string.
QString SendersListbox::cellText(int column, const OVVariant& value) {
    switch (column) {
    case KindColumn:
        return QString::fromStdString(SenderRecordCore::kindLabel(value.toInt()));
    case FieldColumn:
        return QString::fromStdString(SenderRecordCore::fieldLabel(value.toInt()));
    case UserColumn:
        return value.toString().empty() ? QStringLiteral("<anyone>")
                                        : QString::fromStdString(value.toString());
    case DomainColumn:
        return QLatin1Char('@') + QString::fromStdString(value.toString());
    default:
        return QString::fromStdString(value.toString());
    }
}

void SendersListbox::importFile(const QString& file) {
    SenderTable::shared()->importAddresses(file);
}

// ---------------------------------------------------------------------------------------------
// Events

void SendersListbox::handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* broadcaster) {
    // onThreadOf runs handleEvent on the list's thread. The lambda holds copies of the event
    // pointer and the broadcaster pointer.
    OVModelEditorGlobals::onThreadOf(
        *this, [this, event, broadcaster] { handleEvent(event, broadcaster); });
}

void SendersListbox::handleEvent(const OVEventPtr& event, OVBroadcasterInterface* broadcaster) {
    const std::string& name = event->name();
    // The order of the tests matters. The import-queue and reload events are tested before
    // myImporting, so they still act during an import. Everything after that test, RecordChanged
    // and the base class's handling, is ignored until QueueEmpty, which then reloads once.
    if (name == "IPCAppAdded") {
        if (const auto agent = event->getNamedParameter("IPCApp").toObject<OVRemoteApp>())
            OVEventGlobals::ListenTo(this, agent.get());
    } else if (name == "UpdateSendersList") {
        reload();
    } else if (name == "QueueNotEmpty") {
        myImporting = true;
    } else if (name == "QueueEmpty") {
        myImporting = false;
        reload();
    } else if (name == "IPCAppToBeRemoved" || myImporting) {
        return;
    } else if (name == "RecordChanged") {
        // A changed record updates only its own row in place, with no new query.
        refreshRow(event->getNamedParameter("recordID").toInt64());
    } else {
        OVQueryListbox::handleOVEvent(event, broadcaster);
    }
}

// A record that is not shown, or whose row has no record, is left alone.
void SendersListbox::refreshRow(std::int64_t id) {
    const int row = rowOfID(id);
    const OVRecordPtr record = row < 0 ? nullptr : recordOfRow(row);
    if (!record)
        return;
    // The list's cells go by heading.
    OVDictionary cells;
    // Cells are keyed by heading, so each stored column name is paired with the heading at the
    // same position: "kind" fills the first heading's cell and "machine" the fourth.
    const QStringList columns = QString::fromLatin1(kColumns).split(QLatin1Char(','));
    for (qsizetype column = 0; column < columns.size(); ++column)
        cells.setValue(rows().columns().at(column).toStdString(),
                       record->field(columns.at(column).toStdString()));
    rows().updateCells(row, cells);
}

// ---------------------------------------------------------------------------------------------
// Dragging and dropping

void SendersListbox::startDrag(Qt::DropActions /*supportedActions*/) {
    // The proposed actions are ignored: the selected rows always leave as a plain-text copy, and
    // nothing happens when no row is selected. exec blocks until the drag ends.
    const QList<int> selected = selectedRows();
    if (selected.isEmpty())
        return;
    auto* data = new QMimeData;
    data->setText(dragText(selected));
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->exec(Qt::CopyAction);
}

void SendersListbox::dragEnterEvent(QDragEnterEvent* event) {
    // Only URL drags from other sources are taken; the list's own drags carry text only.
    if (event->mimeData()->hasUrls() && event->source() != this)
        event->acceptProposedAction();
}

void SendersListbox::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls() && event->source() != this)
        event->acceptProposedAction();
}

bool SendersListbox::importDropped(const QMimeData& data) {
    bool imported = false;
    // Non-local URLs are skipped; the result is true once any local file has been queued.
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile())
            continue;
        importFile(url.toLocalFile());
        imported = true;
    }
    return imported;
}

void SendersListbox::dropEvent(QDropEvent* event) {
    // The drop is accepted only when at least one file was queued for import.
    if (importDropped(*event->mimeData()))
        event->acceptProposedAction();
}
