// Persistence layer: one column of a table, its name and generic SQL type.
//
// Each table writes its columns once, as constants in a namespace beside its record class, and
// a list of them in the order of the stored schema; the table's constructor defines its columns
// from that list (OVTable::addFields) and the record's accessors name the same constants. A
// column converts to its name wherever a column name is asked for.
#pragma once

#include <string_view>

struct OVColumn {
    std::string_view name;
    std::string_view type;

    constexpr operator std::string_view() const noexcept { return name; }
};
