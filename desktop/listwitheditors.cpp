/*
 * Sets a tree view up as a flat list that selects whole rows, whose buttons map action names to
 * the virtual hooks smartAddRow, removeSelectedRows and openSelectedRows, which do nothing here.
 * Activating a row opens the selection. Button enabling is recomputed whenever a button is added,
 * a model is set or the selection changes.
 */
#include "desktop/listwitheditors.h"

#include <QAbstractButton>
#include <QItemSelectionModel>

#include <algorithm>

OVListWithEditors::OVListWithEditors(QWidget* parent) : QTreeView(parent) {
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Activation, such as a double-click or Enter on a row, opens the selected rows.
    connect(this, &QTreeView::activated, this, [this] { openSelectedRows(); });
}

void OVListWithEditors::addButton(const QString& action, QAbstractButton* button) {
    myButtons.insert(action, button);
    // The lambda captures the action name, so a click reaches performButtonAction with it.
    connect(button, &QAbstractButton::clicked, this,
            [this, action] { performButtonAction(action); });
    enableButtons();
}

QAbstractButton* OVListWithEditors::button(const QString& action) const {
    return myButtons.value(action);
}

void OVListWithEditors::performButtonAction(const QString& action) {
    // An action name other than these three does nothing.
    if (action == QLatin1String("add"))
        smartAddRow();
    else if (action == QLatin1String("remove"))
        removeSelectedRows();
    else if (action == QLatin1String("edit"))
        openSelectedRows();
}

void OVListWithEditors::setModel(QAbstractItemModel* model) {
    QTreeView::setModel(model);
    // Each new model comes with a new selection model, so the connection is made again on every
    // call.
    if (QItemSelectionModel* selection = selectionModel())
        connect(selection, &QItemSelectionModel::selectionChanged, this,
                &OVListWithEditors::enableButtons);
    enableButtons();
}

QList<int> OVListWithEditors::selectedRows() const {
    QList<int> rows;
    if (const QItemSelectionModel* selection = selectionModel())
        for (const QModelIndex& index : selection->selectedRows())
            rows.append(index.row());
    // Sorted ascending, whatever order the rows were selected in.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void OVListWithEditors::enableButtons() {
    const bool selected = !selectedRows().isEmpty();
    for (auto it = myButtons.cbegin(); it != myButtons.cend(); ++it)
        if (it.value())
            it.value()->setEnabled(it.key() == QLatin1String("add") || selected);
}
