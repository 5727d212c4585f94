/*
 * Supplies the first-run defaults of both programs, the settings table and its record type, and
 * the model that reads and writes settings through a cache keyed by both setting key and record
 * id. Reads go through GetRecordFor, which tries the cache, then the table, and otherwise returns
 * a new unsaved record that carries the key. setValue writes a record at once in save mode 1 and
 * otherwise queues it in myRecordsToSave for save(). writeDefaults joins these with a transaction
 * and a reload, so that the marker key is checked against the database's current rows before
 * anything is written.
 */
#include "model/settings.h"

#include "core/log.h"
#include "persistence/nullencoder.h"

namespace SettingsDefaults {

// The list is built once, on the first call, as a function-local static. Its order is the order in
// which writeDefaults calls setValue, which places defaultsSet after every other default.
const std::vector<SettingDefault>& core() {
    using namespace SettingsKeys;
    static const std::vector<SettingDefault> defaults = {
        {DispositionBasicSettings, 1},
        {DispositionDefiniteGood, 1},
        {DispositionProbableGood, 1},
        {DispositionBorderlineGood, 1},
        {DispositionBorderlineSpam, 2},
        {DispositionProbableSpam, 2},
        {DispositionDefiniteSpam, 2},
        {AutoTrashDefiniteSpam, false},
        {AddCustomHeaders, false},
        {HoldAttachments, false},
        {DispositionAttachments, 6},
        {HoldUnknownSenders, false},
        {DispositionUnknownSenders, 6},
        {AutoTrain, true},
        {QuitAgentWithClient, false},
        {LargeMessageCutoff, 100000},
        {defaultsSet, true},
    };
    return defaults;
}

const std::vector<SettingDefault>& agent() {
    using namespace SettingsKeys;
    static const std::vector<SettingDefault> defaults = {
        {AutoEmptyTrash, true}, {AutoEmptyTrashPeriod, 2}, {AutoEmptyTrashUnits, 604800},
        {AutoFilter, false},    {AutoFilterPeriod, 10},    {AutoFilterUnits, 60},
        {POPProxyPort, 5033},   {AgentDefaultsSet, true},  {DontAutoConnect, true},
    };
    return defaults;
}

} // namespace SettingsDefaults

// The fields come from SettingsColumns::all, so the table's columns follow the stored schema's
// order.
SettingsTable::SettingsTable() : OVTableIO("Settings") {
    addFields(SettingsColumns::all);
}

// Every record this table makes is a SettingRecord bound to it, and the model's
// dynamic_pointer_casts depend on that; a record of any other type would cast to null.
std::shared_ptr<OVRecord> SettingsTable::getNewRecordEvent() {
    return std::make_shared<SettingRecord>(shared_from_this());
}

// DatabaseGlobals::table throws OVDatabaseException when no table "Settings" is registered. The
// result is null only if that table's new record is not a SettingRecord.
SettingRecordPtr SettingRecord::create() {
    return std::dynamic_pointer_cast<SettingRecord>(
        DatabaseGlobals::table("Settings")->getNewRecord());
}

// An integer key goes through the base model's id lookup, which must hold a SettingRecord. Any
// other key is turned into a string and resolved by GetRecordFor, which may return a new record
// whose SettingValue was never set.
OVVariant SettingsDBModel::value(const OVVariant& key) {
    if (key.type() == OVVariant::Type::Integer) {
        const auto record = OVModel::value(key).toObject<SettingRecord>();
        return record ? record->SettingValue() : OVVariant();
    }
    const auto record = GetRecordFor(key.toString());
    return record ? record->SettingValue() : OVVariant();
}

// There are two paths. A value that is itself a SettingRecord is only re-cached, with a
// notification once the model is ready. A plain value is written into the key's record, and it is
// dropped while readyForUser is false.
void SettingsDBModel::setValue(const OVVariant& key, OVVariant value) {
    const std::string name = key.toString();
    if (const auto given = value.toObject<SettingRecord>()) {
        cacheRecord(given, name);
        if (readyForUser())
            ValueChanged(key, given->SettingValue());
        return;
    }
    if (!readyForUser())
        return;
    const SettingRecordPtr record = GetRecordFor(name);
    if (!record)
        return;
    record->setSettingValue(value);
    // Mode 1 writes at once. Any other mode queues the record under its key, so setting the same
    // key again replaces the queued entry.
    if (savemode() == 1) {
        record->save();
    } else {
        std::lock_guard guard(myRecordsLock);
        myRecordsToSave.setValue(name, record);
    }
    // After a mode 1 insert the record may now have an id and becomes reachable by it. A queued
    // record that is still unsaved stays cached by key only.
    cacheRecord(record, name);
    ValueChanged(key, record->SettingValue());
}

// A record not yet inserted has a negative id and is cached under its key alone. Once it is saved,
// the same shared object is found both ways.
void SettingsDBModel::cacheRecord(const SettingRecordPtr& record, std::string_view key) {
    cacheValue(std::string(key), record);
    if (const std::int64_t id = record->id(); id >= 0)
        cacheValue(id, record);
}

SettingRecordPtr SettingsDBModel::GetRecordFor(std::string_view key) {
    try {
        if (const auto cached = cachedValue(std::string(key)))
            return cached->toObject<SettingRecord>();
        const auto table = std::dynamic_pointer_cast<OVTable>(io());
        if (!table)
            throw OVDatabaseException("The settings model has no table");
        // The key is NUL-encoded because stored keys are kept in that form, as in
        // OVDatabase::MakeSelect.
        const OVRecordSet rows = table->query("select * from Settings where SettingKey = ?",
                                              {OVNullEncoder::nullEncode(key)});
        if (!rows.eof()) {
            const auto record = std::dynamic_pointer_cast<SettingRecord>(rows.record());
            // Another thread may have cached this key meanwhile; theirs is the one to share.
            const auto shared =
                cacheValue(std::string(key), record, 0, true).toObject<SettingRecord>();
            cacheValue(shared->id(), shared, 0, true);
            return shared;
        }
        // With no row, the new record carries only the key and is not cached here. Two calls for
        // an absent key therefore return different objects until setValue caches one.
        const auto record = std::dynamic_pointer_cast<SettingRecord>(table->getNewRecord());
        record->setSettingKey(key);
        return record;
    } catch (...) {
        OVLog::process(std::current_exception(), "SettingsDBModel.GetRecordFor " + std::string(key),
                       false);
        return nullptr;
    }
}

void SettingsDBModel::loadAllValues() {
    const auto table = std::dynamic_pointer_cast<OVTable>(io());
    if (!table)
        return;
    // readyForUser is held false while the cache is cleared and refilled. It is restored to its
    // earlier value whether the query succeeds or throws.
    const bool ready = readyForUser();
    setReadyForUser(false);
    try {
        clearCache();
        for (OVRecordSet rows = table->query("select * from Settings"); !rows.eof();
             rows.moveNext()) {
            const auto record = std::dynamic_pointer_cast<SettingRecord>(rows.record());
            // Should a key have two rows, the first one is the setting (as GetRecordFor finds).
            cacheValue(record->SettingKey(), record, 0, true);
            // Ids are unique per row, so the id entry needs no keep-first rule.
            cacheValue(record->id(), record);
        }
    } catch (...) {
        setReadyForUser(ready);
        throw;
    }
    setReadyForUser(ready);
}

void SettingsDBModel::save() {
    // The queue is copied under the lock and written without it, so setValue can keep queuing
    // while records are saved.
    OVDictionary pending;
    {
        std::lock_guard guard(myRecordsLock);
        pending = myRecordsToSave;
    }
    // A record leaves the list only once it is written, so a save that raises leaves the rest
    // (and the one that failed) for the next save.
    for (std::size_t i = pending.count(); i-- > 0;) {
        const std::string key = pending.keyAt(i);
        const auto record = pending.valueAt(i).toObject<SettingRecord>();
        record->save();
        cacheRecord(record, key);
        std::lock_guard guard(myRecordsLock);
        // Set again while it was written: it stays for the next save.
        if (record->changedFields().isEmpty())
            myRecordsToSave.remove(key);
    }
    // This is reached only when every save succeeded. Modified stays set while anything is still
    // queued, such as a record set again during its write.
    setModified(recordsToSaveCount() != 0);
    if (!pending.isEmpty())
        broadcastSave();
}

std::size_t SettingsDBModel::recordsToSaveCount() const {
    std::lock_guard guard(myRecordsLock);
    return myRecordsToSave.count();
}

void SettingsDBModel::writeDefaults(std::string_view marker,
                                    const std::vector<SettingDefault>& defaults) {
    // This fast path outside the transaction skips all work once the marker already reads true.
    if (value(std::string(marker)).toBool())
        return;
    const auto table = std::dynamic_pointer_cast<OVTable>(io());
    const OVDatabasePtr database = table ? table->db() : nullptr;
    if (!database)
        throw OVDatabaseException("The settings model has no database");
    // The transaction begins IMMEDIATE, taking the write lock before the reload. The other program
    // therefore cannot write the defaults between this check and these writes.
    OVTransaction transaction(*database);
    loadAllValues(); // the other program may have written them since we looked
    if (!value(std::string(marker)).toBool()) {
        for (const auto& [key, defaultValue] : defaults)
            setValue(std::string(key), defaultValue);
        if (savemode() == 2)
            save(); // inside the transaction, or the check above proves nothing
    }
    // If setValue or save throws, this line is skipped and the transaction's destructor rolls
    // back.
    transaction.commit();
}
