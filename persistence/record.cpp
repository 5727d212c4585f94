/*
 * Keeps one table row in memory: a dictionary of column values in stored form, a state of -1, 0 or
 * 1 and an optional change log, all guarded by myLock. field and exists load the row on demand.
 * setField encodes text and, while the row exists, logs the change. saveRow turns the state into
 * an INSERT or an UPDATE. Database calls, loads and virtual hooks run with the lock released,
 * since std::mutex is not recursive and those paths lock it again.
 */
#include "persistence/record.h"

#include "core/asciicase.h"
#include "core/text.h"
#include "persistence/nullencoder.h"

namespace {

std::string trimmed(std::string_view text) {
    return std::string(StringGlobals::trimmed(text));
}

// A substring match without case, so "varchar(20)" matches "char" and "bigint" matches "int".
bool matchesAny(std::string_view type, std::initializer_list<std::string_view> patterns) {
    for (const auto pattern : patterns) {
        if (OVAsciiCase::find(type, pattern) != std::string_view::npos)
            return true;
    }
    return false;
}

} // namespace

OVRecord::OVRecord(OVTablePtr table) : myTable(std::move(table)) {}

void OVRecord::initNew() {
    {
        std::lock_guard guard(myLock);
        // Marked new before the defaults run, so a setField from setDefaultValues is not logged as
        // a change.
        myMayExist = -1;
        for (const auto& name : myTable->columnNames()) {
            if (!myValues.hasKey(name))
                myValues.setValue(name, OVVariant());
        }
    }
    // Called after the lock is released, because an override that calls setField would otherwise
    // lock myLock a second time.
    setDefaultValues();
}

void OVRecord::initExisting(const OVDictionary& values) {
    std::lock_guard guard(myLock);
    // Replaces every value at once; the change log is left as it was.
    myValues = values;
    myMayExist = 1;
}

int OVRecord::mayExist() const {
    std::lock_guard guard(myLock);
    return myMayExist;
}

void OVRecord::load() {
    // A new record has no row to read, so it only fills missing columns with nulls and runs
    // setDefaultValues again.
    if (mayExist() == -1) {
        initNew();
        return;
    }
    // Read before the select, which runs without the lock. Here the state is 0 or 1, so id() is
    // the stored primary key.
    const std::int64_t rowId = id();
    try {
        const OVDatabasePtr database = myTable->db();
        if (!database)
            throw OVDatabaseException("table " + myTable->tableName() +
                                      " is not registered with a database");
        // "*" rather than the defined columns: a column defined after the file's table was
        // created is not in the file, and the row must still load.
        const OVRecordSet row = database->select(
            {OVDatabase::MakeSelect(myTable->tableName(), "*", myTable->primaryKeyName() + " = ?") +
                 " LIMIT 1",
             {rowId}});
        // With no row the state stays as it was and nothing is changed.
        if (row.eof())
            throw OVDatabaseException(std::to_string(rowId) +
                                      " is not the ID of a valid record in the " +
                                      myTable->tableName() + " table");
        std::lock_guard guard(myLock);
        myMayExist = 1;
        for (const auto& column : row.columns()) {
            if (myValues.hasKey(column) || !myTable->hasColumn(column))
                continue; // set by the caller before the row was read, or not ours
            const OVVariant value = row.rawField(column);
            // Non-null values are kept as text, their stored form, so an integer 5 reads back from
            // field() as "5".
            myValues.setValue(column, value.isNull() ? value : OVVariant(value.toString()));
        }
    } catch (const OVDatabaseException& error) {
        // Every database error raised in this block, the two above included, leaves with "
        // OVRecord.load" appended and its engine code kept.
        throw OVDatabaseException(std::string(error.what()) + " OVRecord.load", error.engineCode());
    }
}

void OVRecord::setField(std::string_view name, OVVariant value) {
    if (!validField(name))
        throw OVDatabaseException("table " + myTable->tableName() + " has no column named " +
                                  std::string(name));
    // Text is stored encoded so that a NUL survives the engine's text columns; other types pass
    // through.
    OVVariant stored = value.type() == OVVariant::Type::String
                           ? OVNullEncoder::nullEncode(value.toString())
                           : value;
    // Asked before locking, because exists() may load the row, and load takes the lock itself.
    const bool existing = exists();
    std::lock_guard guard(myLock);
    myValues.setValue(name, std::move(stored));
    // A row that does not exist yet is written whole by the INSERT, so nothing is logged.
    if (!existing)
        return;
    if (!myChanges)
        myChanges = std::make_unique<OVDictionary>();
    // The log keeps the value as given, not encoded; takeChanges pairs it with the stored form
    // from myValues.
    myChanges->setValue(name, std::move(value));
}

OVVariant OVRecord::field(std::string_view name) {
    if (name.empty())
        return {};
    if (!validField(name))
        throw OVDatabaseException(std::string(name) + " is not a valid column on the table named " +
                                  myTable->tableName());
    std::unique_lock guard(myLock);
    if (!myValues.hasKey(name)) {
        // Released around load, which locks on its own and queries the database.
        guard.unlock();
        load();
        guard.lock();
    }
    OVVariant value = myValues.value(name);
    guard.unlock();
    if (value.type() == OVVariant::Type::String)
        return OVNullEncoder::nullDecode(value.toString());
    return value;
}

bool OVRecord::validField(std::string_view name) const {
    return myTable->hasColumn(name);
}

std::int64_t OVRecord::id() {
    std::lock_guard guard(myLock);
    // -1 marks a new record, whatever the dictionary holds.
    if (myMayExist == -1)
        return -1;
    return myValues.value(myTable->primaryKeyName()).toInt64();
}

void OVRecord::setId(std::int64_t id) {
    bool changed = false;
    {
        std::lock_guard guard(myLock);
        const OVVariant previous = myValues.value(myTable->primaryKeyName());
        // Setting the same id again skips the reload and so keeps values not yet saved.
        changed = previous.isNull() || previous.toInt64() != id;
        myValues.setValue(myTable->primaryKeyName(), id);
        // The state becomes 1 before reloading, so load reads the row instead of starting a new
        // record.
        myMayExist = 1;
    }
    if (changed)
        reload();
}

void OVRecord::reload() {
    {
        std::lock_guard guard(myLock);
        const OVVariant id = myValues.value(myTable->primaryKeyName());
        // Everything but the key is dropped, because load keeps values already present and must
        // read every column afresh.
        myValues.clear();
        myValues.setValue(myTable->primaryKeyName(), id);
        myChanges.reset(); // the values they were made to are gone
    }
    load();
}

bool OVRecord::exists() {
    // State 0 is settled by reading the row; load sets 1 when the row is found.
    if (mayExist() == 0)
        load();
    return mayExist() == 1;
}

OVDictionary OVRecord::values() const {
    std::lock_guard guard(myLock);
    return myValues;
}

OVDictionary OVRecord::changedFields() const {
    std::lock_guard guard(myLock);
    return myChanges ? *myChanges : OVDictionary();
}

OVRecord::PendingUpdate OVRecord::takeChanges() {
    std::lock_guard guard(myLock);
    PendingUpdate update;
    if (!myChanges)
        return update;
    // The swap empties the log but keeps it allocated. A setField made during the UPDATE lands in
    // it and wins over the taken change in restoreChanges.
    std::swap(update.changes, *myChanges);
    for (const auto& [name, value] : update.changes)
        update.columns.setValue(name, myValues.value(name));
    return update;
}

void OVRecord::restoreChanges(const OVDictionary& changes) {
    std::lock_guard guard(myLock);
    if (!myChanges)
        myChanges = std::make_unique<OVDictionary>();
    for (const auto& [name, value] : changes) {
        if (!myChanges->hasKey(name))
            myChanges->setValue(name, value);
    }
}

void OVRecord::save() {
    (void)saveRow();
}

OVDictionary OVRecord::saveRow() {
    const OVDatabasePtr database = myTable->db();
    if (!database)
        throw OVDatabaseException("table " + myTable->tableName() +
                                  " is not registered with a database");
    PendingUpdate update;
    // exists() may load the row first; like every call below it runs with the lock released.
    if (exists()) {
        update = takeChanges();
        try {
            database->UpdateRecord(*myTable, update.columns, id());
        } catch (...) {
            // On failure the taken changes go back into the log so the next save writes them, and
            // the error propagates.
            restoreChanges(update.changes);
            throw;
        }
    } else {
        // The INSERT writes the whole snapshot, including the nulls that initNew put in.
        const std::int64_t newId = database->InsertRecord(*myTable, values());
        std::lock_guard guard(myLock);
        // The engine's new key replaces whatever the key held, and the record now counts as
        // existing.
        myValues.setValue(myTable->primaryKeyName(), newId);
        myMayExist = 1;
    }
    // shared_from_this needs the record to be owned by a shared_ptr; the lock is no longer held
    // here.
    myTable->RecordSavedNotify(shared_from_this());
    // Empty after an INSERT, since a new record logs nothing.
    return std::move(update.changes);
}

void OVRecord::deleteRecord() {
    if (!exists())
        return;
    myTable->deleteRecord(id());
    std::lock_guard guard(myLock);
    // The other values stay, so a later save inserts them again as a new row with a new key.
    myValues.remove(myTable->primaryKeyName());
    myMayExist = -1;
    myChanges.reset();
}

std::string OVRecord::toText(std::string_view columns) {
    std::vector<std::string> names;
    for (std::size_t start = 0; start < columns.size();) {
        // A missing comma counts as the end of the text, so the last name is taken too; " a, ,b"
        // gives "a" and "b".
        const std::size_t comma = std::min(columns.find(',', start), columns.size());
        if (std::string name = trimmed(columns.substr(start, comma - start)); !name.empty())
            names.push_back(std::move(name));
        start = comma + 1;
    }
    // With no names, every key of the snapshot is used, in the dictionary's order.
    if (names.empty())
        names = values().keys();
    std::string out;
    for (const auto& name : names) {
        if (!out.empty())
            out += '\t';
        // field() decodes, so text comes back as it was set.
        out += field(name).toString();
    }
    return out;
}

std::shared_ptr<OVRecord> OVRecord::clone() {
    auto copy = myTable->getNewRecord();
    for (const auto& [name, value] : values()) {
        // The key, compared without case, is skipped, so the copy stays new and gets its own key
        // when saved.
        if (!OVAsciiCase::equal(name, pkName()))
            copy->setField(name, field(name));
    }
    return copy;
}

OVVariant OVRecord::translateType(const OVVariant& stored, std::string_view columnType) {
    if (stored.isNull())
        return stored;
    // Order matters: "tinyint(1)" also contains "int", so the boolean test must come before the
    // integer one, and text types are tested first of all.
    if (matchesAny(columnType, {"char", "text", "blob", "enum", "set"}))
        return OVNullEncoder::nullDecode(stored.toString());
    if (matchesAny(columnType, {"tinyint(1)", "bit", "bool", "boolean"}))
        return stored.toBool();
    if (matchesAny(columnType, {"int"}))
        return stored.toInt64();
    if (matchesAny(columnType, {"date", "time", "year"}))
        return stored.toDate();
    if (matchesAny(columnType, {"float", "double", "decimal", "real", "dec", "numeric", "fixed"}))
        return stored.toDouble();
    throw OVDatabaseException("unknown column type \"" + std::string(columnType) +
                              "\" cannot be converted to native type.");
}
