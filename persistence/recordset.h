// Persistence layer: the result of a SELECT and the simple equality query.
//
// A record set holds its rows in memory: the engine's cursor is read to the end and closed
// while the database's lock is held, so a record set never pins the connection, can be kept
// and walked on any thread, and cannot be invalidated by another thread's statement.
#pragma once

#include "core/dictionary.h"
#include "core/variant.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class OVTable;
class OVRecord;

class OVRecordSet {
public:
    using Row = std::vector<OVVariant>;

    OVRecordSet() = default;
    OVRecordSet(std::vector<std::string> columns, std::vector<Row> rows);

    // Binds the set to the table that issued the query, so that id() and record() can work.
    void setTable(std::shared_ptr<OVTable> table) { myTable = std::move(table); }

    // The current row's value of the column (name compared without case); null past the end or
    // for an absent column. Text is returned decoded (see OVNullEncoder).
    [[nodiscard]] OVVariant field(std::string_view name) const;
    // The value exactly as the engine returned it.
    [[nodiscard]] OVVariant rawField(std::string_view name) const;
    void moveNext() noexcept { ++myPosition; }
    void moveFirst() noexcept { myPosition = 0; }
    [[nodiscard]] bool eof() const noexcept { return myPosition >= myRows.size(); }
    [[nodiscard]] std::size_t recordCount() const noexcept { return myRows.size(); }
    [[nodiscard]] const std::vector<std::string>& columns() const noexcept { return myColumns; }
    // The primary-key value of the current row; -1 without a table or row.
    [[nodiscard]] std::int64_t id() const;
    // The record of the current row, built from the row's values; null without a table or row.
    [[nodiscard]] std::shared_ptr<OVRecord> record() const;
    [[nodiscard]] bool exists() const noexcept { return true; }

private:
    [[nodiscard]] const OVVariant* find(std::string_view name) const;

    std::vector<std::string> myColumns;
    std::vector<Row> myRows;
    std::size_t myPosition = 0;
    std::shared_ptr<OVTable> myTable;
};

// Conditions "column = value", joined by AND in the order they were added.
class OVQuery {
public:
    OVQuery& where(std::string_view column, OVVariant value);
    [[nodiscard]] const OVDictionary& conditions() const noexcept { return myWhere; }

private:
    OVDictionary myWhere;
};
