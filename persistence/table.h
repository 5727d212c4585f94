// Persistence layer: one SQL table. A table knows its name, its auto-increment primary key and
// the generic SQL type of every other column, and it makes the record objects for its rows.
// Its columns are fixed when it is constructed (a subclass's constructor defines them with
// addField) and never change afterwards, so they are read without a lock.
#pragma once

#include "core/dictionary.h"
#include "core/variant.h"
#include "persistence/column.h"
#include "persistence/database.h"
#include "persistence/recordset.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class OVRecord;

class OVTable : public OVObject, public std::enable_shared_from_this<OVTable> {
public:
    explicit OVTable(std::string tableName, std::string primaryKeyName = "id");
    ~OVTable() override = default;

    [[nodiscard]] const std::string& tableName() const noexcept { return myTableName; }
    [[nodiscard]] const std::string& primaryKeyName() const noexcept { return myPrimaryKey; }
    // Column name -> generic type ("integer", "varchar", "boolean", ...); no primary key.
    [[nodiscard]] const OVDictionary& fieldNamesAndTypes() const noexcept { return myFields; }
    [[nodiscard]] bool hasColumn(std::string_view name) const;
    [[nodiscard]] std::vector<std::string> columnNames() const;

    // Set once, when the table is registered with a database.
    [[nodiscard]] OVDatabasePtr db() const;
    void setDb(OVDatabasePtr database);

    // A new record with its defaults; raises when the subclass makes none.
    [[nodiscard]] std::shared_ptr<OVRecord> getNewRecord();
    // The record of the row; raises when there is no such row.
    [[nodiscard]] std::shared_ptr<OVRecord> getRecord(std::int64_t id);
    // A record of the row whose values are already known (from a query); not read again.
    [[nodiscard]] std::shared_ptr<OVRecord> recordFromRow(const OVRecordSet& row);
    void deleteRecord(std::int64_t id);
    void RecordSavedNotify(const std::shared_ptr<OVRecord>& record) { RecordSaved(record); }

    // Runs SQL text that the program itself wrote; values go in `params`, never into the text.
    [[nodiscard]] OVRecordSet query(std::string_view sql, std::vector<OVVariant> params = {});
    [[nodiscard]] OVRecordSet query(const OVQuery& query);
    // Every row (or those of `sql`) as text lines (one toText per row) or, when the file name
    // ends in ".xml" or format is 2, as an XML document. Raises when the file cannot be written.
    void exportRows(const QString& file, int format = 1, std::string_view sql = {},
                    std::string_view columns = {});

    void onTableCreationMethod() { onTableCreation(); }
    // An index named after its columns joined by "_".
    void createIndex(const std::vector<std::string>& columns);
    // Deletes every row and gives the space back.
    void empty();

protected:
    // Defines a column; only in a subclass's constructor.
    void addField(std::string_view name, std::string_view genericType);
    // Defines the columns in their order.
    void addFields(std::span<const OVColumn> columns);

    // Hooks.
    [[nodiscard]] virtual std::shared_ptr<OVRecord> getNewRecordEvent() { return nullptr; }
    [[nodiscard]] virtual std::shared_ptr<OVRecord> getRecordEvent(std::int64_t id);
    virtual void RecordSaved(const std::shared_ptr<OVRecord>& /*record*/) {}
    // Runs once, inside the transaction that created the table in the file: indexes and
    // default rows go here.
    virtual void onTableCreation() {}

private:
    [[nodiscard]] OVDatabasePtr requireDb() const;

    std::string myTableName;
    std::string myPrimaryKey;
    OVDictionary myFields;
    mutable std::mutex myDbLock;
    OVDatabasePtr myDb;
};
using OVTablePtr = std::shared_ptr<OVTable>;
