/*
 * Connects a table to a model that caches records by id, and lets this table's records announce
 * their saves and deletions as events broadcast from that model. Lookups, loads and saves put
 * records into the model through cacheRecord, which applies the atomic cache mode and returns the
 * record the model then holds. The model is held weakly under a mutex, so each use first locks it,
 * and after destroy or once the model is gone caching and broadcasting quietly do nothing.
 */
#include "persistence/tableio.h"

// keepExisting is passed as true, so the model may hand back a record cached earlier instead of
// this freshly made one.
OVVariant OVTableIO::Key(const OVVariant& key) {
    OVRecordPtr record = getRecord(key.toInt64());
    if (myCacheMode != 0)
        record = cacheRecord(key, record, true);
    return record;
}

void OVTableIO::setModel(const std::shared_ptr<OVModel>& model) {
    std::lock_guard guard(myModelLock);
    myModel = model;
}

std::shared_ptr<OVModel> OVTableIO::model() const {
    std::lock_guard guard(myModelLock);
    return myModel.lock();
}

void OVTableIO::destroy() {
    setModel(nullptr);
}

// The mode is set before the loop so that every row is stored; mode 1 passes a limit of 0 to the
// model.
void OVTableIO::loadAllValues() {
    myCacheMode = 1;
    for (OVRecordSet rows = OVTable::query("select * from " + tableName()); !rows.eof();
         rows.moveNext())
        cacheRecord(rows.id(), rows.record());
}

// A record the model already caches is reloaded in place, so holders of that object see the new
// values; otherwise a fresh record is fetched. Database errors are rethrown with this function's
// name appended and the engine code kept.
void OVTableIO::loadValue(const OVVariant& key) {
    try {
        const std::shared_ptr<OVModel> owner = model();
        const OVRecordPtr cached = owner ? owner->value(key).toObject<OVRecord>() : nullptr;
        if (cached && owner->isCached(key)) {
            cached->reload();
            cacheRecord(key, cached);
            return;
        }
        cacheRecord(key, getRecord(key.toInt64()));
    } catch (const OVDatabaseException& error) {
        throw OVDatabaseException(std::string(error.what()) + " OVTableIO.loadValue ",
                                  error.engineCode());
    }
}

OVRecordPtr OVTableIO::cacheRecord(const OVVariant& key, const OVRecordPtr& record,
                                   bool keepExisting) {
    // The mode is read once, so a concurrent setCacheMode cannot change it halfway through the
    // call.
    const int mode = myCacheMode;
    const std::shared_ptr<OVModel> owner = model();
    if (mode == 0 || !owner || !record || dontCache(record))
        return record;
    // In mode 2 the limit is at least 1: a cacheLimit of 0 becomes 1.
    const std::size_t limit = mode == 2 ? std::max<std::size_t>(myCacheLimit, 1) : 0;
    return owner->cacheValue(key, record, limit, keepExisting).toObject<OVRecord>();
}

void OVTableIO::removeCache(const OVVariant& key) {
    if (const std::shared_ptr<OVModel> owner = model())
        owner->uncacheValue(key);
}

std::shared_ptr<OVRecord> OVTableIO::getNewRecordEvent() {
    return std::make_shared<OVRecordIO>(shared_from_this());
}

// Only mode 1 re-caches every saved record; in other modes, records enter the cache through Key,
// loadValue or the new-record path of OVRecordIO::save.
void OVTableIO::RecordSaved(const std::shared_ptr<OVRecord>& record) {
    if (myCacheMode == 1)
        cacheRecord(record->id(), record);
}

std::shared_ptr<OVTableIO> OVRecordIO::tableIO() const {
    return std::dynamic_pointer_cast<OVTableIO>(table());
}

void OVRecordIO::save() {
    // Read before saveRow, which makes the record exist; this is how a new record is recognised
    // for caching.
    const bool existed = exists();
    const OVDictionary changes = saveRow();
    if (!existed)
        cacheRecord();
    OVEventPtr event;
    if (!changes.isEmpty()) {
        event = std::make_shared<OVEvent>("RecordChanged");
        event->addNamedParameter("recordID", id());
        event->addNamedParameter("changedFields", std::make_shared<OVDictionaryObject>(changes));
    } else {
        event = std::make_shared<OVEvent>("RecordAdded");
        event->addNamedParameter("record", shared_from_this());
    }
    broadcastEventFromModel(event);
}

void OVRecordIO::deleteRecord() {
    if (!exists())
        return;
    // The id is kept before the base delete so that the cache entry and the event can still use
    // it.
    const std::int64_t rowId = id();
    OVRecord::deleteRecord();
    if (const auto owner = tableIO())
        owner->removeCache(rowId);
    auto event = std::make_shared<OVEvent>("RecordDeleted");
    event->addNamedParameter("recordID", rowId);
    broadcastEventFromModel(event);
}

void OVRecordIO::broadcastEventFromModel(const OVEventPtr& event) {
    const auto owner = tableIO();
    if (const auto model = owner ? owner->model() : nullptr)
        model->broadcast(event);
}

void OVRecordIO::cacheRecord() {
    if (const auto owner = tableIO())
        owner->cacheRecord(id(), std::static_pointer_cast<OVRecord>(shared_from_this()));
}

void OVRecordIO::removeCache() {
    if (const auto owner = tableIO())
        owner->removeCache(id());
}
