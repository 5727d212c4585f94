// Desktop layer: a record editor: a panel of bound controls over one record of a table. The
// controls show the record's fields and set them; the first edit without a record makes a new
// one. In save mode 1 each change is saved at once, otherwise on save(). A related record-set
// editor (the conditions of a rule) is saved with the record, and its rows get the record's id
// (a new record's id once it has one). The editor reloads when its record changes elsewhere.
// Main thread only.
#pragma once

#include "core/events.h"
#include "desktop/recordsetrect.h"
#include "persistence/model.h"
#include "persistence/record.h"

#include <QFrame>
#include <QPointer>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class OVModelEditorInterface;
class OVQueryListbox;

class OVRecordRect : public QFrame, public OVListenerInterface {
    Q_OBJECT
public:
    explicit OVRecordRect(QWidget* parent = nullptr);
    ~OVRecordRect() override;

    [[nodiscard]] const OVModelPtr& model() const noexcept { return myModel; }
    // Listens to the model for changes of the record.
    void setModel(OVModelPtr model);

    [[nodiscard]] const OVRecordPtr& record() const noexcept { return myRecord; }
    // Loads the record into the controls; not modified afterwards.
    void setRecord(OVRecordPtr record);
    [[nodiscard]] std::int64_t recordID() const { return myRecord ? myRecord->id() : -1; }
    // Loads the table's record of the id.
    void getRecord(std::int64_t id);
    // Loads a new record of the model's table.
    void getNewRecord();

    // The record's value; null without a record.
    [[nodiscard]] OVVariant field(const std::string& name) const;
    // Sets the record's field (making a new record first when there is none), then saves at
    // once in save mode 1.
    void setField(const std::string& name, const OVVariant& value);
    [[nodiscard]] bool modified() const noexcept { return myModified; }
    void save();
    // Deletes the record with its own delete rules.
    void deleteRecord();

    void addControl(OVModelEditorInterface& control);
    void updateAllControls();

    // The rows related to the record: the set's rows whose idField holds the record's id.
    void setRelatedSet(OVRecordSetRect* set, std::string idField);
    void showRelatedRecords();
    [[nodiscard]] OVRecordSetRect* recordSet() const { return mySet; }
    void setRecordSet(OVRecordSetRect* set) { mySet = set; }
    // The list whose selected row this editor shows.
    void bind(OVQueryListbox* list);

    // Asked before each save; true suppresses it.
    void setDontSave(std::function<bool()> dontSave) { myDontSave = std::move(dontSave); }

    void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* broadcaster) override;

Q_SIGNALS:
    void recordChanged();
    void recordDeleted();
    void recordSaved(qint64 id);

private:
    [[nodiscard]] OVTablePtr table() const;
    // Takes the record (and its table's model when the editor has none) and shows it.
    void adopt(OVRecordPtr record);
    void handleModelEvent(const OVEventPtr& event);

    std::vector<std::pair<QPointer<QWidget>, OVModelEditorInterface*>> myControls;
    OVRecordPtr myRecord;
    // The id of the record as last loaded or saved.
    std::int64_t myShownID = -1;
    OVModelPtr myModel;
    bool myModified = false;
    bool mySaving = false;
    QPointer<OVRecordSetRect> myRelated;
    std::string myRelatedIDField;
    QPointer<OVRecordSetRect> mySet;
    std::function<bool()> myDontSave;
};
