/*
 * Lists the rows of an SQL query against a model's table in an editable tree view. query stores
 * the SQL and its parameters and appends the current ORDER BY clause. It then loads rows either on
 * this thread or on a worker that opens its own read-only SQLite connection and sends back batches
 * through queued calls. A shared Load object with a cancel flag ties each batch to the load that
 * produced it. Once rows are shown, model events keep them in step: changes update cells,
 * additions append rows and deletions remove them. The sort column, the sort direction and the
 * column widths live in display preferences, and open must be called to restore them and start
 * listening.
 */
#include "desktop/querylistbox.h"

#include "core/log.h"
#include "desktop/recordrect.h"
#include "persistence/sqlitedatabase.h"
#include "persistence/tableio.h"

#include <QHeaderView>
#include <QMetaObject>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>

#include <atomic>

namespace {

// Splits on commas, drops empty pieces, then trims each name: "a, b,,c" gives a, b and c.
std::vector<std::string> splitColumns(std::string_view names) {
    std::vector<std::string> columns;
    for (const QString& name : QString::fromUtf8(names.data(), static_cast<qsizetype>(names.size()))
                                   .split(QLatin1Char(','), Qt::SkipEmptyParts))
        columns.push_back(name.trimmed().toStdString());
    return columns;
}

// Gives a null OVVariant when there is no "displayPrefs" model.
OVVariant displayPref(const std::string& key) {
    const OVModelPtr prefs = OVModelGlobals::model("displayPrefs");
    return prefs ? prefs->value(key) : OVVariant();
}

void setDisplayPref(const std::string& key, const OVVariant& value) {
    if (const OVModelPtr prefs = OVModelGlobals::model("displayPrefs"))
        prefs->setValue(key, value);
}

} // namespace

// One loading of rows: what the loader thread shares with the list. The list may go away while
// the thread runs: the thread then finds the load canceled and its queued calls are dropped.
struct OVQueryListbox::Load {
    // Set when the load is cancelled or replaced. The worker reads it after each batch it sends,
    // and queued batches check it before appending.
    std::atomic<bool> cancel{false};
};

// Cell edits go back to records through writeCell, header clicks change the sort, and selection
// changes refresh the detail view.
OVQueryListbox::OVQueryListbox(QWidget* parent) : OVListWithEditors(parent), myRows(this) {
    setModel(&myRows);
    header()->setSectionsClickable(true);
    connect(header(), &QHeaderView::sectionClicked, this, &OVQueryListbox::headerPressed);
    connect(&myRows, &OVQueryListModel::cellEdited, this, &OVQueryListbox::writeCell);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &OVQueryListbox::showDetail);
}

// stopLoader waits for the worker thread, so the thread never outlives the list.
OVQueryListbox::~OVQueryListbox() {
    OVEventGlobals::stopListening(this);
    stopLoader();
}

void OVQueryListbox::setListModel(OVModelPtr model) {
    // Events from the previous model stop here. Listening to the new model begins only in open.
    OVEventGlobals::stopListening(this);
    myModel = std::move(model);
}

void OVQueryListbox::setListModelName(std::string_view name) {
    setListModel(OVModelGlobals::model(name));
}

void OVQueryListbox::setColumnNames(std::string_view names) {
    myColumns = splitColumns(names);
    QStringList headings;
    for (const std::string& column : myColumns)
        headings << QString::fromStdString(column);
    myRows.setColumns(headings);
}

void OVQueryListbox::setCellType(int column, OVQueryListModel::CellType type) {
    myRows.setCellType(column, type);
}

// Clears any leftover deleting ID, restores the sort and widths, then listens to the model.
// restoreSort checks the saved column against myColumns, so column names must be set before open,
// or the sort is dropped.
void OVQueryListbox::open() {
    myDeletingID = -1;
    restoreSort();
    restoreColumnWidths();
    if (myModel)
        OVEventGlobals::ListenTo(this, myModel.get());
}

// Null unless the model's io is an OVTable. Without a table, showAll and exportRows do nothing,
// and row IDs come from the record set's id.
OVTablePtr OVQueryListbox::table() const {
    return myModel ? std::dynamic_pointer_cast<OVTable>(myModel->io()) : nullptr;
}

// A list named "Inbox" stores "Inbox_columnWidths". Lists without a name share their keys.
std::string OVQueryListbox::key(const char* suffix) const {
    return objectName().toStdString() + suffix;
}

// Columns Subject,From on table mail with primary key id give "Select Subject,From,id from mail".
// The primary key always comes last.
void OVQueryListbox::showAll() {
    const OVTablePtr owner = table();
    if (!owner)
        return;
    std::string columns;
    for (const std::string& column : myColumns)
        columns += column + ",";
    query("Select " + columns + owner->primaryKeyName() + " from " + owner->tableName());
}

// Gives no clause when nothing is sorted or the saved index is past the columns. With columns
// Subject,From, column 1 descending gives " ORDER by From DESC".
std::string OVQueryListbox::orderClause() const {
    if (mySortColumn < 0 || static_cast<std::size_t>(mySortColumn) >= myColumns.size())
        return {};
    return " ORDER by " + myColumns[static_cast<std::size_t>(mySortColumn)] +
           (mySortDirection == SortDirection::Descending ? " DESC" : "");
}

// The SQL and parameters are stored without the order clause, so a header click can rerun them
// with a new order. Any running load is stopped and the rows cleared first. Without thread
// loading, all rows arrive and QueryDone fires before this returns.
void OVQueryListbox::query(std::string sql, std::vector<OVVariant> params) {
    myLastQuery = std::move(sql);
    myLastParams = std::move(params);
    stopLoader();
    myRows.clear();
    const std::string text = myLastQuery + orderClause();
    if (myLoadInThread) {
        startLoading(text, myLastParams);
        return;
    }
    if (myModel)
        addRecordSet(myModel->query(text, myLastParams));
    Q_EMIT QueryDone();
}

// The ID comes from the primary-key field when the table is known, otherwise from the record set's
// own id.
OVQueryListModel::Row OVQueryListbox::rowOf(const OVRecordSet& rows) const {
    OVQueryListModel::Row row;
    const OVTablePtr owner = table();
    row.id = owner ? rows.field(owner->primaryKeyName()).toInt64() : rows.id();
    row.cells.reserve(myColumns.size());
    for (const std::string& column : myColumns)
        row.cells.push_back(rows.field(column));
    return row;
}

// A row that throws while being read is logged and skipped. The other rows still appear, appended
// in one call.
void OVQueryListbox::addRecordSet(OVRecordSet rows) {
    std::vector<OVQueryListModel::Row> added;
    for (rows.moveFirst(); !rows.eof(); rows.moveNext()) {
        try {
            added.push_back(rowOf(rows));
        } catch (...) {
            OVLog::process(std::current_exception(), "OVQueryListbox.addRecordSet.while", false);
        }
    }
    myRows.appendRows(std::move(added));
}

// A record already listed is ignored, so a RecordAdded event for it never duplicates the row.
void OVQueryListbox::addRecord(const OVRecordPtr& record) {
    if (!record || rowOfID(record->id()) >= 0)
        return;
    OVQueryListModel::Row row;
    row.id = record->id();
    for (const std::string& column : myColumns)
        row.cells.push_back(record->field(column));
    myRows.appendRows({std::move(row)});
}

// An ID not in the list gives row -1, which is passed on unchanged; deleteRowByID does the same.
void OVQueryListbox::updateRecord(std::int64_t id, const OVDictionary& changedFields) {
    myRows.updateCells(rowOfID(id), changedFields);
}

void OVQueryListbox::deleteRowByID(std::int64_t id) {
    myRows.removeRowAt(rowOfID(id));
}

// A row maps to its record through its ID. A negative ID or a missing model gives null.
OVRecordPtr OVQueryListbox::recordOfRow(int row) const {
    const std::int64_t id = IDofRow(row);
    if (id < 0 || !myModel)
        return nullptr;
    return myModel->value(id).toObject<OVRecord>();
}

// Only the first selected row counts.
OVRecordPtr OVQueryListbox::selectedRecord() const {
    const QList<int> selected = selectedRows();
    return selected.isEmpty() ? nullptr : recordOfRow(selected.first());
}

void OVQueryListbox::selectRecord(std::int64_t id) {
    const int row = rowOfID(id);
    if (row >= 0)
        setCurrentIndex(myRows.index(row, 0));
}

// Out-of-range rows are rejected, and the cancel hook can veto a removal. The row leaves the list
// before its record is deleted. rowRemoved is emitted only after the deletion succeeds.
bool OVQueryListbox::removeRow(int row) {
    if (row < 0 || row >= myRows.rowCount())
        return false;
    if (myCancelRemove && myCancelRemove(row))
        return false;
    const std::int64_t id = IDofRow(row);
    const OVRecordPtr record = recordOfRow(row);
    myRows.removeRowAt(row);
    // The model announces the deletion too; that announcement must not cost another row.
    myDeletingID = id;
    try {
        if (record)
            record->deleteRecord();
    } catch (...) {
        // If the deletion throws, the guard is reset and the exception passes on, so later
        // RecordDeleted events still remove rows.
        myDeletingID = -1;
        throw;
    }
    myDeletingID = -1;
    Q_EMIT rowRemoved(id);
    return true;
}

// Removing from the last row to the first keeps the remaining selected indices valid as rows
// disappear.
void OVQueryListbox::removeSelectedRows() {
    const QList<int> selected = selectedRows();
    for (auto row = selected.crbegin(); row != selected.crend(); ++row)
        removeRow(*row);
}

void OVQueryListbox::smartAddRow() {
    // A record from the hook comes first; the table's new record is the fallback. Either one is
    // opened for editing, not added here.
    OVRecordPtr record = myGetNewRecord ? myGetNewRecord() : nullptr;
    if (!record)
        if (const OVTablePtr owner = table())
            record = owner->getNewRecord();
    if (record)
        record->edit();
}

void OVQueryListbox::openSelectedRows() {
    // A hook returning true has opened the selection itself. Otherwise each selected row's record
    // is edited.
    if (myOpenSelectedRow && myOpenSelectedRow())
        return;
    for (int row : selectedRows())
        if (const OVRecordPtr record = recordOfRow(row))
            record->edit();
}

void OVQueryListbox::showDetail() {
    if (myDetail)
        myDetail->setRecord(selectedRecord());
}

void OVQueryListbox::exportRows(const QString& file, std::string_view columns) {
    // Exports the last query as stored, without the order clause.
    if (const OVTablePtr owner = table())
        owner->exportRows(file, 1, myLastQuery, columns);
}

// The value is saved to the record at once. Rows without a record and columns out of range are
// ignored, and CellAction is emitted only after the save.
void OVQueryListbox::writeCell(int row, int column, const OVVariant& value) {
    const OVRecordPtr record = recordOfRow(row);
    if (!record || column < 0 || static_cast<std::size_t>(column) >= myColumns.size())
        return;
    record->setField(myColumns[static_cast<std::size_t>(column)], value);
    record->save();
    Q_EMIT CellAction(row, column);
}

// ---------------------------------------------------------------------------------------------
// Sorting and widths

void OVQueryListbox::sortBy(int column, SortDirection direction) {
    // Column -1 hides the sort indicator, and orderClause then adds nothing.
    mySortColumn = column;
    mySortDirection = direction;
    header()->setSortIndicatorShown(column >= 0);
    if (column >= 0)
        header()->setSortIndicator(column, direction == SortDirection::Descending
                                               ? Qt::DescendingOrder
                                               : Qt::AscendingOrder);
}

// A hook returning true takes over the click. Clicking the sorted column while it is ascending
// makes it descending; any other click sorts ascending. The column is stored one-based, and the
// last query reruns with the new order.
void OVQueryListbox::headerPressed(int column) {
    if (myHeaderPressed && myHeaderPressed(column))
        return;
    const SortDirection direction =
        column == mySortColumn && mySortDirection == SortDirection::Ascending
            ? SortDirection::Descending
            : SortDirection::Ascending;
    sortBy(column, direction);
    setDisplayPref(key("_selectedColumn"), column + 1);
    setDisplayPref(key("_sortDirection"), static_cast<int>(direction));
    if (!myLastQuery.empty())
        query(myLastQuery, myLastParams);
}

void OVQueryListbox::restoreSort() {
    // The stored column is one-based, so a stored 0 gives -1: no sort.
    const int column = displayPref(key("_selectedColumn")).toInt() - 1;
    const bool descending =
        displayPref(key("_sortDirection")).toInt() == static_cast<int>(SortDirection::Descending);
    // A stored column past the current columns is dropped rather than used.
    sortBy(column >= 0 && static_cast<std::size_t>(column) < myColumns.size() ? column : -1,
           descending ? SortDirection::Descending : SortDirection::Ascending);
}

void OVQueryListbox::restoreColumnWidths() {
    // Widths that do not fit this list are left as they are.
    try {
        const QStringList widths =
            QString::fromStdString(displayPref(key("_columnWidths")).toString())
                .split(QLatin1Char(','), Qt::SkipEmptyParts);
        // Widths apply only to columns that both the stored text and the list have. Zero, negative
        // or unparseable entries keep the current width.
        for (int column = 0; column < widths.size() && column < myRows.columnCount(); ++column)
            if (const int width = widths[column].toInt(); width > 0)
                setColumnWidth(column, width);
    } catch (...) {
    }
}

void OVQueryListbox::saveColumnWidths() {
    // Nothing is saved for an unnamed list or one without columns. Widths 120 and 80 are stored as
    // "120,80", and only when they differ from the stored text.
    if (objectName().isEmpty() || myRows.columnCount() == 0)
        return;
    try {
        QStringList widths;
        for (int column = 0; column < myRows.columnCount(); ++column)
            widths << QString::number(columnWidth(column));
        const std::string text = widths.join(QLatin1Char(',')).toStdString();
        if (displayPref(key("_columnWidths")).toString() != text)
            setDisplayPref(key("_columnWidths"), text);
    } catch (...) {
        OVLog::process(std::current_exception(), "OVQueryListbox.Close", false);
    }
}

void OVQueryListbox::hideEvent(QHideEvent* event) {
    // Widths are saved each time the list hides, so they are restored at the next open.
    saveColumnWidths();
    OVListWithEditors::hideEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Model events

void OVQueryListbox::handleOVEvent(const OVEventPtr& event,
                                   OVBroadcasterInterface* /*broadcaster*/) {
    // Model events may come from other threads. Those are queued to the list's thread, so rows are
    // touched only there.
    if (QThread::currentThread() == thread()) {
        handleModelEvent(event);
        return;
    }
    // With this as context, Qt drops the queued call if the list is destroyed before it runs.
    QMetaObject::invokeMethod(
        this, [this, event] { handleModelEvent(event); }, Qt::QueuedConnection);
}

void OVQueryListbox::handleModelEvent(const OVEventPtr& event) {
    const std::int64_t id = event->getNamedParameter("recordID").toInt64();
    if (event->name() == "RecordChanged") {
        const auto fields =
            event->getNamedParameter("changedFields").toObject<OVDictionaryObject>();
        if (fields)
            updateRecord(id, fields->dictionary());
    } else if (event->name() == "RecordAdded") {
        addRecord(event->getNamedParameter("record").toObject<OVRecord>());
    } else if (event->name() == "RecordDeleted" && id != myDeletingID) {
        deleteRowByID(id);
    }
}

// ---------------------------------------------------------------------------------------------
// Loading on a worker

void OVQueryListbox::startLoading(const std::string& sql, const std::vector<OVVariant>& params) {
    // Only an SQLite database can be reopened read-only by the worker. Otherwise the rows load
    // here and QueryDone fires before return.
    const OVIOManagerPtr io = myModel ? myModel->io() : nullptr;
    const auto* database = io ? dynamic_cast<const OVSQLiteDatabase*>(io->database()) : nullptr;
    if (!database) {
        // Nothing to open a connection of its own on: the rows load here.
        if (myModel)
            addRecordSet(myModel->query(sql, params));
        Q_EMIT QueryDone();
        return;
    }
    // A fresh Load replaces myLoad, so batches and the finish call of any earlier load find a
    // different object and are dropped.
    auto load = std::make_shared<Load>();
    myLoad = load;
    myBusy = new QProgressDialog(tr("Getting list rows..."), tr("Cancel"), 0, 0, window());
    myBusy->setWindowModality(Qt::WindowModal);
    // A 0..0 range makes a busy indicator, shown only if loading lasts over half a second. Turning
    // off auto close and reset keeps it up until stopLoader deletes it.
    myBusy->setMinimumDuration(500);
    myBusy->setAutoClose(false);
    myBusy->setAutoReset(false);
    // Cancelling shows that it is under way until the loader stops.
    disconnect(myBusy, &QProgressDialog::canceled, myBusy, &QProgressDialog::cancel);
    connect(myBusy, &QProgressDialog::canceled, this, &OVQueryListbox::cancelLoading);

    // The worker gets copies of everything it needs and reaches the list only through queued calls
    // on the list's thread.
    const QString file = database->file();
    const OVTablePtr owner = table();
    const std::string idColumn = owner ? owner->primaryKeyName() : "id";
    const std::vector<std::string> columns = myColumns;
    const std::function<void(std::size_t)> hook = myLoadHook;
    QPointer<OVQueryListbox> list(this);
    myLoader.reset(QThread::create([=] {
        bool canceled = false;
        try {
            const auto connection = OVSQLiteDatabase::openReadOnly(file);
            OVRecordSet found = connection->select({sql, params});
            std::vector<OVQueryListModel::Row> batch;
            std::size_t loaded = 0;
            for (found.moveFirst(); !found.eof() && !canceled; found.moveNext()) {
                OVQueryListModel::Row row;
                row.id = found.field(idColumn).toInt64();
                for (const std::string& column : columns)
                    row.cells.push_back(found.field(column));
                batch.push_back(std::move(row));
                // A batch goes out when it reaches kLoadBatch rows or holds all the rows left. If
                // kLoadBatch were 100, a record count of 250 would give batches of 100, 100 and
                // 50.
                if (batch.size() < kLoadBatch && found.recordCount() - loaded > batch.size())
                    continue;
                loaded += batch.size();
                QMetaObject::invokeMethod(
                    list,
                    [list, load, rows = std::move(batch)]() mutable {
                        // A batch is appended only if the list still exists, still has this load,
                        // and the load is not cancelled.
                        if (list && list->myLoad == load && !load->cancel)
                            list->myRows.appendRows(std::move(rows));
                    },
                    Qt::QueuedConnection);
                batch = {};
                if (hook)
                    hook(loaded);
                // The cancel flag is read only after each batch is sent, so cancelling stops the
                // load at a batch boundary.
                canceled = load->cancel;
            }
        } catch (...) {
            OVLog::process(std::current_exception(), "OVQueryListbox.query", false);
        }
        // An exception ends the load with the rows sent so far, but the finish call is still
        // queued.
        canceled = canceled || load->cancel;
        QMetaObject::invokeMethod(
            list, [list, load, canceled] { list->finishLoading(load, canceled); },
            Qt::QueuedConnection);
    }));
    myLoader->setObjectName(QStringLiteral("OVQueryListboxThread-") + objectName());
    myLoader->start();
}

QProgressDialog* OVQueryListbox::busyDialog() const {
    return myBusy;
}

// Cancelling only sets the flag and disables the button. The worker stops after its current batch,
// and the finish call reports the cancellation.
void OVQueryListbox::cancelLoading() {
    if (!myLoad)
        return;
    myLoad->cancel = true;
    if (myBusy) {
        myBusy->setLabelText(tr("Canceling..."));
        if (auto* button = myBusy->findChild<QPushButton*>())
            button->setEnabled(false);
    }
}

// A finish call from a load that has been replaced or stopped is ignored. Otherwise the thread is
// joined, QueryDone is emitted, and then RowLoadingCanceled if the load was cancelled.
void OVQueryListbox::finishLoading(const std::shared_ptr<Load>& load, bool canceled) {
    if (load != myLoad)
        return;
    stopLoader();
    Q_EMIT QueryDone();
    if (canceled)
        Q_EMIT RowLoadingCanceled();
}

void OVQueryListbox::stopLoader() {
    // The flag is set before waiting, so the worker leaves its loop after its current batch.
    // Clearing myLoad makes that worker's pending calls drop out.
    if (myLoad)
        myLoad->cancel = true;
    myLoad.reset();
    if (myLoader) {
        myLoader->wait();
        myLoader.reset();
    }
    if (myBusy)
        myBusy->deleteLater();
    myBusy = nullptr;
}
