/*
 * Stacks one record editor per record inside a scroll area and keeps them in myRows in display
 * order. The layout ends with a stretch, and every row is inserted just before it so rows stay
 * packed at the top. Each row knows the set, its model and its record; save, setFields and removal
 * walk myRows, and removal hides the editors and leaves their deletion to Qt's event loop.
 */
#include "desktop/recordsetrect.h"

#include "desktop/boundcontrol.h"
#include "desktop/recordrect.h"

#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

OVRecordSetRect::OVRecordSetRect(QWidget* parent)
    : QScrollArea(parent), myCanvas(new QWidget), myLayout(new QVBoxLayout(myCanvas)) {
    myLayout->setContentsMargins(0, 0, 0, 0);
    myLayout->addStretch();
    setWidget(myCanvas);
    // Resizable so the canvas follows the viewport's width and grows as rows are added.
    setWidgetResizable(true);
}

void OVRecordSetRect::query(std::string_view sql, std::vector<OVVariant> params) {
    // Old rows go first, so without a model the set is left empty.
    removeRecords();
    if (myModel)
        addRecordSet(myModel->query(sql, std::move(params)));
}

void OVRecordSetRect::addRecordSet(OVRecordSet rows) {
    for (rows.moveFirst(); !rows.eof(); rows.moveNext())
        if (OVRecordPtr record = rows.record())
            addRecordRect(std::move(record));
}

OVRecordPtr OVRecordSetRect::newRecord() const {
    const auto owner = myModel ? std::dynamic_pointer_cast<OVTable>(myModel->io()) : nullptr;
    if (!owner)
        return nullptr;
    OVRecordPtr record = owner->getNewRecord();
    if (myDefaults)
        myDefaults(*record);
    return record;
}

OVRecordRect* OVRecordSetRect::addRecordRect(OVRecordPtr record) {
    // No record means a new one with the defaults applied; newRecord gives null when the model's
    // storage is not a table.
    if (!record)
        record = newRecord();
    OVRecordRect* row = myFactory ? myFactory(myCanvas) : new OVRecordRect(myCanvas);
    row->setRecordSet(this);
    row->setModel(myModel);
    // Each bound control found inside the row is opened before the record is loaded into it.
    for (QWidget* child : row->findChildren<QWidget*>())
        if (auto* control = dynamic_cast<OVModelEditorInterface*>(child))
            OVModelEditorGlobals::OpenEditor(*control);
    row->setRecord(std::move(record));
    // count() - 1 is the trailing stretch: with 2 rows the count is 3, and the new row goes in at
    // index 2, above the stretch.
    myLayout->insertWidget(myLayout->count() - 1, row);
    myRows.push_back(row);
    return row;
}

void OVRecordSetRect::deleteRecordRect(OVRecordRect* row) {
    // A null row means the last one; with no rows the lookup fails and nothing happens.
    if (!row && !myRows.empty())
        row = myRows.back();
    const auto found = std::find(myRows.begin(), myRows.end(), row);
    if (found == myRows.end())
        return;
    // The record is deleted from storage before its editor is dropped.
    row->deleteRecord();
    myRows.erase(found);
    row->deleteLater();
    row->hide();
}

void OVRecordSetRect::removeRecords() {
    for (OVRecordRect* row : myRows) {
        row->hide();
        row->deleteLater();
    }
    myRows.clear();
}

void OVRecordSetRect::setFields(const std::string& name, const OVVariant& value) {
    for (OVRecordRect* row : myRows)
        if (row->field(name).isNull() || row->field(name).toString() != value.toString())
            row->setField(name, value);
}

void OVRecordSetRect::save() {
    for (OVRecordRect* row : myRows)
        row->save();
}

void OVRecordSetRect::scrollToBottom() {
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}
