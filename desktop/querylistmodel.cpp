/*
 * Keeps the rows of a query list as a flat vector of id-tagged cell vectors and serves them to Qt
 * views as a one-level table. Column names and per-column cell types are set together, and
 * setColumns drops every row, so rows are appended only after the columns are set. Each change to
 * the row vector is wrapped in the matching reset, insert or remove notification so attached views
 * stay in step. Checkbox columns show only a tick, other columns show text, and setData stores a
 * user's change and reports it through cellEdited.
 */
#include "desktop/querylistmodel.h"

void OVQueryListModel::setColumns(const QStringList& names) {
    beginResetModel();
    myColumns = names;
    // Every column starts as plain text, and any setCellType call made before this is lost, so
    // types are set after the columns.
    myTypes.assign(static_cast<std::size_t>(names.size()), CellType::Text);
    myRows.clear();
    endResetModel();
}

void OVQueryListModel::setCellType(int column, CellType type) {
    // Out-of-range columns are ignored rather than growing the type list.
    if (column >= 0 && static_cast<std::size_t>(column) < myTypes.size())
        myTypes[static_cast<std::size_t>(column)] = type;
}

OVQueryListModel::CellType OVQueryListModel::typeOf(int column) const {
    // Columns without a type entry read as plain text, so data and flags never index past the
    // list.
    return column >= 0 && static_cast<std::size_t>(column) < myTypes.size()
               ? myTypes[static_cast<std::size_t>(column)]
               : CellType::Text;
}

void OVQueryListModel::clear() {
    beginResetModel();
    myRows.clear();
    endResetModel();
}

void OVQueryListModel::appendRows(std::vector<Row> rows) {
    // An empty batch returns early, since it would otherwise announce an inverted range of rows.
    if (rows.empty())
        return;
    const int first = rowCount();
    // Qt takes an inclusive range: appending 3 rows to 5 announces rows 5 to 7 before the vector
    // grows.
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    myRows.insert(myRows.end(), std::make_move_iterator(rows.begin()),
                  std::make_move_iterator(rows.end()));
    endInsertRows();
}

void OVQueryListModel::removeRowAt(int row) {
    // Out-of-range rows, including the -1 that rowOfID gives for an unknown id, are ignored.
    if (row < 0 || row >= rowCount())
        return;
    beginRemoveRows({}, row, row);
    myRows.erase(myRows.begin() + row);
    endRemoveRows();
}

void OVQueryListModel::updateCells(int row, const OVDictionary& values) {
    if (row < 0 || row >= rowCount())
        return;
    Row& target = myRows[static_cast<std::size_t>(row)];
    // Only columns whose name is a key in the dictionary change; other keys are ignored, and the
    // whole row is reported changed even when no key matched.
    for (int column = 0; column < myColumns.size(); ++column) {
        const std::string name = myColumns[column].toStdString();
        if (values.hasKey(name))
            target.cells[static_cast<std::size_t>(column)] = values.value(name);
    }
    Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
}

std::int64_t OVQueryListModel::idOfRow(int row) const {
    return row >= 0 && row < rowCount() ? myRows[static_cast<std::size_t>(row)].id : -1;
}

int OVQueryListModel::rowOfID(std::int64_t id) const {
    // A linear scan from the top, so with duplicate ids the first row wins.
    for (std::size_t row = 0; row < myRows.size(); ++row)
        if (myRows[row].id == id)
            return static_cast<int>(row);
    return -1;
}

const OVVariant& OVQueryListModel::cell(int row, int column) const {
    // A shared null value is returned for out-of-range cells, so callers always get a valid
    // reference.
    static const OVVariant none;
    if (row < 0 || row >= rowCount())
        return none;
    const auto& cells = myRows[static_cast<std::size_t>(row)].cells;
    return column >= 0 && static_cast<std::size_t>(column) < cells.size()
               ? cells[static_cast<std::size_t>(column)]
               : none;
}

int OVQueryListModel::rowCount(const QModelIndex& parent) const {
    // Valid parents have no children, which keeps the model flat as a table model must be.
    return parent.isValid() ? 0 : static_cast<int>(myRows.size());
}

int OVQueryListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(myColumns.size());
}

QVariant OVQueryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    const OVVariant& value = cell(index.row(), index.column());
    const bool checkbox = typeOf(index.column()) == CellType::Checkbox;
    // A checkbox cell shows only its tick, taken from the value's truth, and no text.
    if (checkbox && role == Qt::CheckStateRole)
        return value.toBool() ? Qt::Checked : Qt::Unchecked;
    if (!checkbox && (role == Qt::DisplayRole || role == Qt::EditRole))
        return QString::fromStdString(value.toString());
    return {};
}

QVariant OVQueryListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only horizontal display headers exist, and they are the column names exactly as given.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < myColumns.size())
        return myColumns[section];
    return {};
}

Qt::ItemFlags OVQueryListModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    // Checkable or editable is added on top of the base flags according to the column's type.
    switch (typeOf(index.column())) {
    case CellType::Checkbox:
        return flags | Qt::ItemIsUserCheckable;
    case CellType::EditableText:
        return flags | Qt::ItemIsEditable;
    case CellType::Text:
        break;
    }
    return flags;
}

bool OVQueryListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid())
        return false;
    const CellType type = typeOf(index.column());
    OVVariant stored;
    // The role must match the column's type: a tick reaches only checkbox columns and text only
    // editable ones, and any other pairing is refused with nothing stored.
    if (type == CellType::Checkbox && role == Qt::CheckStateRole)
        stored = value.value<Qt::CheckState>() == Qt::Checked;
    else if (type == CellType::EditableText && role == Qt::EditRole)
        stored = value.toString().toStdString();
    else
        return false;
    myRows[static_cast<std::size_t>(index.row())].cells[static_cast<std::size_t>(index.column())] =
        stored;
    // Views are told first, then cellEdited hands the stored value on so it can be written to the
    // record.
    Q_EMIT dataChanged(index, index);
    Q_EMIT cellEdited(index.row(), index.column(), stored);
    return true;
}
