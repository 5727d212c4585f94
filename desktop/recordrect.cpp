/*
 * Edits one record through a set of bound controls: adopt stores the record, remembers its id and
 * pushes each field into the controls, while setField writes a control's value back, making a
 * record from the table when none is loaded. The table is found through the editor's model or,
 * failing that, through the model of the record-set editor it belongs to. save stores a modified
 * record, notifies its table, then stamps the record's id into the related set's rows and saves
 * them. Model events for the shown id reload the record or report its deletion, and are ignored
 * while this editor is saving.
 */
#include "desktop/recordrect.h"

#include "core/log.h"
#include "desktop/boundcontrols.h"
#include "desktop/querylistbox.h"
#include "desktop/recordsetrect.h"

#include <QMetaObject>
#include <QThread>

#include <algorithm>

OVRecordRect::OVRecordRect(QWidget* parent) : QFrame(parent) {}

OVRecordRect::~OVRecordRect() {
    // Model events are stopped first so none reach an editor that is being destroyed.
    OVEventGlobals::stopListening(this);
    // What the user typed last still reaches the record; then the controls outlive the editor
    // only as far as Qt deletes them after it.
    for (const auto& [widget, control] : myControls) {
        // Controls that Qt has already destroyed leave a null pointer and are skipped.
        if (!widget)
            continue;
        if (auto* field = qobject_cast<OVEditField*>(widget))
            field->flushPending();
        control->setRecordEditor(nullptr);
    }
}

void OVRecordRect::setModel(OVModelPtr model) {
    // The previous model is dropped before switching, so only the new model's events arrive.
    OVEventGlobals::stopListening(this);
    myModel = std::move(model);
    if (myModel)
        OVEventGlobals::ListenTo(this, myModel.get());
}

OVTablePtr OVRecordRect::table() const {
    // The editor's own model wins when its storage is a table; only otherwise is the record set's
    // model tried.
    if (myModel)
        if (auto owner = std::dynamic_pointer_cast<OVTable>(myModel->io()))
            return owner;
    if (mySet && mySet->model())
        return std::dynamic_pointer_cast<OVTable>(mySet->model()->io());
    return nullptr;
}

void OVRecordRect::adopt(OVRecordPtr record) {
    myRecord = std::move(record);
    // Kept apart from the record's own id so that events can still be matched once the record
    // object loses its id.
    myShownID = recordID();
    // An editor without a model takes the one that owns the record's table, so it starts listening
    // for that record's changes.
    if (!myModel && myRecord)
        if (auto owner = std::dynamic_pointer_cast<OVIOManager>(myRecord->table()))
            setModel(owner->model());
    updateAllControls();
}

void OVRecordRect::setRecord(OVRecordPtr record) {
    adopt(std::move(record));
    // A freshly loaded record counts as unchanged until the user edits it.
    myModified = false;
    if (myRelated)
        showRelatedRecords();
    Q_EMIT recordChanged();
}

void OVRecordRect::getRecord(std::int64_t id) {
    if (const OVTablePtr owner = table())
        setRecord(owner->getRecord(id));
}

void OVRecordRect::getNewRecord() {
    if (const OVTablePtr owner = table())
        setRecord(owner->getNewRecord());
}

OVVariant OVRecordRect::field(const std::string& name) const {
    return myRecord ? myRecord->field(name) : OVVariant();
}

void OVRecordRect::setField(const std::string& name, const OVVariant& value) {
    if (!myRecord) {
        const OVTablePtr owner = table();
        if (!owner)
            return;
        // The related rows the user added so far stay: they belong to the new record.
        adopt(owner->getNewRecord());
    }
    myRecord->setField(name, value);
    myModified = true;
    // In save mode 1 each field change is stored at once; any other mode waits for save().
    if (myModel && myModel->savemode() == 1)
        save();
}

void OVRecordRect::save() {
    // The hook can veto the save; the modified flag then stays set for a later attempt.
    if (myDontSave && myDontSave())
        return;
    if (!myRecord)
        return;
    const std::int64_t before = myRecord->id();
    // A new row of a record set is stored even when nothing in it was changed.
    if (before == -1 && !myModified && mySet)
        myModified = true;
    if (myModified) {
        // mySaving makes handleModelEvent ignore the change events this save raises; on failure it
        // is cleared and the exception passed on, leaving the record marked modified.
        mySaving = true;
        try {
            myRecord->save();
        } catch (...) {
            mySaving = false;
            throw;
        }
        myRecord->table()->RecordSavedNotify(myRecord);
        // A first save gives the record its id, so the shown id follows it from -1 to the new key
        // and later events match.
        myShownID = myRecord->id();
        mySaving = false;
        Q_EMIT recordSaved(myRecord->id());
    }
    if (myRelated) {
        // Rows added since, not only those of a record saved for the first time, belong to it.
        myRelated->setFields(myRelatedIDField, myRecord->id());
        myRelated->save();
    }
    // Cleared only after the related rows are saved; an exception there leaves it set.
    myModified = false;
}

void OVRecordRect::deleteRecord() {
    // An unsaved record has id -1 and nothing stored, so nothing is deleted.
    if (myRecord && myRecord->id() != -1)
        myRecord->deleteRecord();
}

void OVRecordRect::addControl(OVModelEditorInterface& control) {
    const auto known =
        std::find_if(myControls.begin(), myControls.end(),
                     [&control](const auto& entry) { return entry.second == &control; });
    // Adding the same control twice keeps one entry but still reattaches and refreshes it.
    if (known == myControls.end())
        myControls.emplace_back(&control.widget(), &control);
    control.setRecordEditor(this);
    control.setReadyForUser(true);
    // A control that fails to show its value is logged and stays added.
    try {
        control.showValue(field(control.OVkey()));
    } catch (...) {
        OVLog::process(std::current_exception(), "OVRecordRect.addControl", false);
    }
}

void OVRecordRect::updateAllControls() {
    for (const auto& [widget, control] : myControls) {
        // The control that is writing keeps what the user typed.
        if (!widget || control->dontListen())
            continue;
        control->showValue(field(control->OVkey()));
    }
}

void OVRecordRect::setRelatedSet(OVRecordSetRect* set, std::string idField) {
    myRelated = set;
    myRelatedIDField = std::move(idField);
}

void OVRecordRect::showRelatedRecords() {
    if (!myRelated || !myRelated->model())
        return;
    const auto owner = std::dynamic_pointer_cast<OVTable>(myRelated->model()->io());
    if (!owner)
        return;
    // The related rows come back in primary-key order, bound to the record's id; an unsaved record
    // queries with -1.
    myRelated->query("SELECT * FROM " + owner->tableName() + " WHERE " + myRelatedIDField +
                         " = ? ORDER BY " + owner->primaryKeyName(),
                     {recordID()});
}

void OVRecordRect::bind(OVQueryListbox* list) {
    list->setDetailEditor(this);
}

void OVRecordRect::handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* /*broadcaster*/) {
    OVModelEditorGlobals::onThreadOf(*this, [this, event] { handleModelEvent(event); });
}

void OVRecordRect::handleModelEvent(const OVEventPtr& event) {
    // The id shown, not the record's: a deletion through the same record object leaves it none.
    if (!myRecord || mySaving || myShownID == -1)
        return;
    // Events name their record through the recordID parameter, so events about other records are
    // ignored.
    if (event->getNamedParameter("recordID").toInt64() != myShownID)
        return;
    if (event->name() == "RecordChanged") {
        // The record is reread from storage before the controls refresh.
        myRecord->reload();
        updateAllControls();
    } else if (event->name() == "RecordDeleted") {
        Q_EMIT recordDeleted();
    }
}
