/*
 * Walks rows held in memory by a position index and looks values up by column name. find serves
 * every accessor: it scans the column names without case and answers the current row's cell, or
 * null at the end or for an unknown name. id and record also need the table set through setTable.
 */
#include "persistence/recordset.h"

#include "core/asciicase.h"
#include "persistence/nullencoder.h"
#include "persistence/table.h"

OVRecordSet::OVRecordSet(std::vector<std::string> columns, std::vector<Row> rows)
    : myColumns(std::move(columns)), myRows(std::move(rows)) {}

const OVVariant* OVRecordSet::find(std::string_view name) const {
    if (eof())
        return nullptr;
    for (std::size_t i = 0; i < myColumns.size(); ++i) {
        // When two columns differ only in case, the first one wins.
        if (OVAsciiCase::equal(myColumns[i], name))
            return &myRows[myPosition][i];
    }
    return nullptr;
}

OVVariant OVRecordSet::rawField(std::string_view name) const {
    const OVVariant* value = find(name);
    return value ? *value : OVVariant();
}

OVVariant OVRecordSet::field(std::string_view name) const {
    const OVVariant* value = find(name);
    if (!value)
        return {};
    if (value->type() == OVVariant::Type::String)
        return OVNullEncoder::nullDecode(value->toString());
    return *value;
}

std::int64_t OVRecordSet::id() const {
    if (!myTable)
        return -1;
    const OVVariant* value = find(myTable->primaryKeyName());
    return value ? value->toInt64() : -1;
}

std::shared_ptr<OVRecord> OVRecordSet::record() const {
    if (!myTable || eof())
        return nullptr;
    return myTable->recordFromRow(*this);
}

OVQuery& OVQuery::where(std::string_view column, OVVariant value) {
    // Returns the query itself so that conditions can be chained.
    myWhere.setValue(column, std::move(value));
    return *this;
}
