// Desktop layer: the rows of a query list box for Qt's views: one row per record, its cells the
// values of the list's columns, its tag the record id. Checkbox and editable text cells hand the
// user's change on (cellEdited) to be written to the record; the row shows it at once.
// Main thread only.
#pragma once

#include "core/dictionary.h"
#include "core/variant.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <cstdint>
#include <vector>

class OVQueryListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum class CellType { Text, EditableText, Checkbox };
    struct Row {
        std::int64_t id = -1;
        std::vector<OVVariant> cells;
    };

    using QAbstractTableModel::QAbstractTableModel;

    void setColumns(const QStringList& names);
    [[nodiscard]] const QStringList& columns() const noexcept { return myColumns; }
    void setCellType(int column, CellType type);

    void clear();
    void appendRows(std::vector<Row> rows);
    void removeRowAt(int row);
    // Sets the cells of the columns named in the dictionary.
    void updateCells(int row, const OVDictionary& values);
    [[nodiscard]] std::int64_t idOfRow(int row) const;
    // -1 when no row has the id.
    [[nodiscard]] int rowOfID(std::int64_t id) const;
    [[nodiscard]] const OVVariant& cell(int row, int column) const;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

Q_SIGNALS:
    void cellEdited(int row, int column, const OVVariant& value);

private:
    [[nodiscard]] CellType typeOf(int column) const;

    QStringList myColumns;
    std::vector<CellType> myTypes;
    std::vector<Row> myRows;
};
