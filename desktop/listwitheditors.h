// Desktop layer: a list with its editing buttons. Buttons are kept by action name ("add",
// "remove", "edit"); "remove" and "edit" are enabled only while rows are selected. A button
// added for an action calls performButtonAction with its name. Main thread only.
#pragma once

#include <QMap>
#include <QPointer>
#include <QTreeView>

class QAbstractButton;

class OVListWithEditors : public QTreeView {
    Q_OBJECT
public:
    explicit OVListWithEditors(QWidget* parent = nullptr);

    // The button runs the action when clicked.
    void addButton(const QString& action, QAbstractButton* button);
    [[nodiscard]] QAbstractButton* button(const QString& action) const;
    // "add" adds a row, "remove" removes the selected rows, "edit" opens them.
    void performButtonAction(const QString& action);
    void setModel(QAbstractItemModel* model) override;

    [[nodiscard]] QList<int> selectedRows() const;

protected:
    virtual void smartAddRow() {}
    virtual void removeSelectedRows() {}
    virtual void openSelectedRows() {}
    void enableButtons();

private:
    QMap<QString, QPointer<QAbstractButton>> myButtons;
};
