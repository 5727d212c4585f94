// Desktop layer: a list box over the rows of an SQL query on a model's table. Each row shows the
// list's columns of one record and carries its id; the rows follow the model's record events.
// The sort column and direction (as an ORDER BY of the query) and the column widths are kept in
// the display settings under the list's name. Rows may load on a worker thread with a read-only
// connection of its own, under a busy dialog that can cancel the loading. Main thread only,
// except the loader.
#pragma once

#include "core/events.h"
#include "desktop/listwitheditors.h"
#include "desktop/querylistmodel.h"
#include "desktop/recordrect.h"
#include "persistence/model.h"
#include "persistence/record.h"

#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QProgressDialog;
class QThread;

class OVQueryListbox : public OVListWithEditors, public OVListenerInterface {
    Q_OBJECT
public:
    enum class SortDirection { Ascending = 1, Descending = -1 };
    // Rows handed from the loader to the list at a time.
    static constexpr std::size_t kLoadBatch = 1000;
    // How often the list takes the rows loaded meanwhile.
    static constexpr int kDrainIntervalMs = 20;

    explicit OVQueryListbox(QWidget* parent = nullptr);
    ~OVQueryListbox() override;

    [[nodiscard]] const OVModelPtr& listModel() const noexcept { return myModel; }
    void setListModel(OVModelPtr model);
    void setListModelName(std::string_view name);
    // A comma-separated list; the table's id column is fetched after them.
    void setColumnNames(std::string_view names);
    void setCellType(int column, OVQueryListModel::CellType type);
    [[nodiscard]] OVQueryListModel& rows() noexcept { return myRows; }

    // Restores the sort and the column widths under the list's name and starts following the
    // model.
    void open();

    void showAll();
    // Runs the query with the list's order and shows its rows.
    void query(std::string sql, std::vector<OVVariant> params = {});
    [[nodiscard]] const std::string& lastQuery() const noexcept { return myLastQuery; }
    // " ORDER by <column>[ DESC]" for the selected heading; empty without one.
    [[nodiscard]] std::string orderClause() const;
    [[nodiscard]] int sortColumn() const noexcept { return mySortColumn; }
    [[nodiscard]] SortDirection sortDirection() const noexcept { return mySortDirection; }
    // As pressing the heading (0-based; -1 none) does.
    void sortBy(int column, SortDirection direction);

    void addRecordSet(OVRecordSet rows);
    void addRecord(const OVRecordPtr& record);
    void updateRecord(std::int64_t id, const OVDictionary& changedFields);
    void deleteRowByID(std::int64_t id);
    [[nodiscard]] OVRecordPtr recordOfRow(int row) const;
    [[nodiscard]] std::int64_t IDofRow(int row) const { return myRows.idOfRow(row); }
    [[nodiscard]] int rowOfID(std::int64_t id) const { return myRows.rowOfID(id); }
    [[nodiscard]] OVRecordPtr selectedRecord() const;
    void selectRecord(std::int64_t id);
    // Removes the row and deletes its record, unless cancelRemove refuses; true when removed.
    bool removeRow(int row);
    // The rows of the last query as text lines, or XML for a file ending in ".xml".
    void exportRows(const QString& file, std::string_view columns = {});

    void setLoadInThread(bool inThread) noexcept { myLoadInThread = inThread; }
    [[nodiscard]] bool loading() const noexcept { return myLoad != nullptr; }
    [[nodiscard]] QProgressDialog* busyDialog() const;
    void cancelLoading();

    void setDetailEditor(OVRecordRect* editor) { myDetail = editor; }
    // Hooks: true from cancelRemove keeps the row; true from headerPressed keeps the sort; true
    // from openSelectedRow means the row was opened; getNewRecord gives the record "add" edits.
    void setCancelRemove(std::function<bool(int row)> hook) { myCancelRemove = std::move(hook); }
    void setHeaderPressed(std::function<bool(int column)> hook) {
        myHeaderPressed = std::move(hook);
    }
    void setOpenSelectedRow(std::function<bool()> hook) { myOpenSelectedRow = std::move(hook); }
    void setGetNewRecord(std::function<OVRecordPtr()> hook) { myGetNewRecord = std::move(hook); }
    // Run on the loader thread after each batch of rows with the count so far.
    void setLoadProgressHook(std::function<void(std::size_t)> hook) {
        myLoadHook = std::move(hook);
    }

    void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* broadcaster) override;

Q_SIGNALS:
    void QueryDone();
    void RowLoadingCanceled();
    void rowRemoved(qint64 id);
    void CellAction(int row, int column);

protected:
    void smartAddRow() override;
    void removeSelectedRows() override;
    void openSelectedRows() override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Load;

    [[nodiscard]] OVTablePtr table() const;
    [[nodiscard]] std::string key(const char* suffix) const;
    [[nodiscard]] std::string idColumn() const;
    void handleModelEvent(const OVEventPtr& event);
    void headerPressed(int column);
    void restoreSort();
    void restoreColumnWidths();
    void saveColumnWidths();
    void writeCell(int row, int column, const OVVariant& value);
    void startLoading(const std::string& sql, const std::vector<OVVariant>& params);
    // The busy dialog of a loading; Cancel cancels it.
    void showBusy();
    // Shows the rows loaded so far; once the loader is done, ends the loading.
    void takeLoadedRows();
    void stopLoader();
    void showDetail();

    OVModelPtr myModel;
    std::vector<std::string> myColumns;
    OVQueryListModel myRows;
    std::string myLastQuery;
    std::vector<OVVariant> myLastParams;
    std::int64_t myDeletingID = -1;
    int mySortColumn = -1;
    SortDirection mySortDirection = SortDirection::Ascending;
    bool myLoadInThread = false;
    std::shared_ptr<Load> myLoad;
    std::unique_ptr<QThread> myLoader;
    QTimer myDrain;
    QPointer<QProgressDialog> myBusy;
    QPointer<OVRecordRect> myDetail;
    std::function<bool(int)> myCancelRemove;
    std::function<bool(int)> myHeaderPressed;
    std::function<bool()> myOpenSelectedRow;
    std::function<OVRecordPtr()> myGetNewRecord;
    std::function<void(std::size_t)> myLoadHook;
};
