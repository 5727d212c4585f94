// Persistence layer: one row in memory. A record holds the values of its columns in a
// dictionary, loads itself lazily, knows whether its row exists in the file and saves itself as
// INSERT or UPDATE.
//
// State: new (-1, no row yet), existing (1) or not yet determined (0, decided by loading).
// Text values are kept in their stored form (see OVNullEncoder): set field encodes, get field
// decodes. A subclass may keep its columns in members of its own instead of the dictionary; it
// then overrides every virtual accessor below, so that generic code sees the same values.
// A record's own lock guards its dictionary and state only; it is never held while
// the database runs a statement or an event is delivered.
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

private:
    OVTablePtr myTable;
    mutable std::mutex myLock;
    OVDictionary myValues;
    int myMayExist = -1;
};
using OVRecordPtr = std::shared_ptr<OVRecord>;
