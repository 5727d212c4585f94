// Persistence layer: one row in memory. A record holds the values of its columns in a
// dictionary, loads itself lazily, knows whether its row exists in the file and saves itself as
// INSERT or UPDATE.
//
// State: new (-1, no row yet), existing (1) or not yet determined (0, decided by loading).
// Text values are kept in their stored form (see OVNullEncoder): set field encodes, get field
// decodes.
//
// Change log: while the row exists, every column set is remembered with its new value until
// the next save. Saving an existing row writes exactly those columns, so a program never
// writes back a stale copy of a column that another program (or another record object of the
// same row) changed meanwhile. A save that fails keeps the changes for the next one. A subclass may
// keep its columns in members of its own instead of the dictionary; it then overrides every virtual
// accessor below, so that generic code sees the same values. A record's own lock guards its
// dictionary and state only; it is never held while the database runs a statement or an event is
// delivered.
#pragma once

#include "core/dictionary.h"
#include "core/variant.h"
#include "persistence/table.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

class OVRecord : public OVObject, public std::enable_shared_from_this<OVRecord> {
public:
    // Tables make records (getNewRecord, getRecord); a subclass constructor only binds the
    // table. init() then sets the defaults, once the object is whole.
    explicit OVRecord(OVTablePtr table);
    ~OVRecord() override = default;
    OVRecord(const OVRecord&) = delete;
    OVRecord& operator=(const OVRecord&) = delete;

    [[nodiscard]] const OVTablePtr& table() const noexcept { return myTable; }

    virtual void setField(std::string_view name, OVVariant value);
    [[nodiscard]] virtual OVVariant field(std::string_view name);
    virtual void save();
    virtual void deleteRecord();
    void edit() { editMe(); }

    // -1 while the record has no row.
    [[nodiscard]] virtual std::int64_t id();
    void setId(std::int64_t id);
    virtual void reload();
    [[nodiscard]] virtual bool exists();
    [[nodiscard]] bool validField(std::string_view name) const;
    [[nodiscard]] const std::string& pkName() const { return myTable->primaryKeyName(); }
    // A snapshot of the values in their stored form.
    [[nodiscard]] virtual OVDictionary values() const;
    // The columns set since the last save while the row existed, with their new values as they
    // were given; empty when none.
    [[nodiscard]] OVDictionary changedFields() const;

    // The values of the comma-separated columns (all values when empty), joined by TAB.
    [[nodiscard]] std::string toText(std::string_view columns = {});
    // A new record of the same table holding every value but the primary key.
    [[nodiscard]] std::shared_ptr<OVRecord> clone();

    // The stored text read as the column's generic type wants it. Raises for a type it does
    // not know.
    [[nodiscard]] static OVVariant translateType(const OVVariant& stored,
                                                 std::string_view columnType);

    // Record construction: puts a null into every column and raises setDefaultValues.
    void initNew();
    // A record of a known row whose values are already at hand.
    virtual void initExisting(const OVDictionary& values);

protected:
    virtual void setDefaultValues() {}
    virtual void editMe() {}
    // Fills the values from the row (values already set are kept); raises for a missing row.
    void load();
    [[nodiscard]] int mayExist() const;
    // Writes the row (INSERT, or UPDATE of the changed columns) and answers the changes it
    // wrote; save() is this without the answer.
    OVDictionary saveRow();

private:
    // The change log taken for an UPDATE, and the stored values of its columns.
    struct PendingUpdate {
        OVDictionary changes;
        OVDictionary columns;
    };
    [[nodiscard]] PendingUpdate takeChanges();
    // Puts changes back after a failed UPDATE; a column set again meanwhile keeps its newer value.
    void restoreChanges(const OVDictionary& changes);

    OVTablePtr myTable;
    mutable std::mutex myLock; // guards everything below
    OVDictionary myValues;
    int myMayExist = -1;
    // Made at the first change: most records never change, and a table may keep many of them
    // in memory at once.
    std::unique_ptr<OVDictionary> myChanges;
};
using OVRecordPtr = std::shared_ptr<OVRecord>;
