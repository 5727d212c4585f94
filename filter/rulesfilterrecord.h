// Filter layer: the columns and behaviour that every filter table shares. A filter record is one
// user-defined filter (a rule); applying it to a message leaves a verdict on the message when
// the filter is enabled and matches.
#pragma once

#include "filter/filterableitem.h"
#include "persistence/tableio.h"

#include <cstdint>
#include <string>
#include <string_view>

class FilterRecord : public OVRecordIO {
public:
    using OVRecordIO::OVRecordIO;

    [[nodiscard]] bool Enabled() { return field("Enabled").toBool(); }
    void setEnabled(bool enabled) { setField("Enabled", enabled); }
    // Declared; the identity that results carry is the record id.
    [[nodiscard]] std::int64_t FilterID() { return field("FilterID").toInt64(); }
    void setFilterID(std::int64_t id) { setField("FilterID", id); }
    [[nodiscard]] bool Modified() { return field("Modified").toBool(); }
    void setModified(bool modified) { setField("Modified", modified); }
    [[nodiscard]] std::string FilterName() { return field("FilterName").toString(); }
    void setFilterName(std::string_view name) { setField("FilterName", std::string(name)); }
    // The score the filter gives when it matches.
    [[nodiscard]] int Score() { return field("Score").toInt(); }
    void setScore(int score) { setField("Score", score); }
    [[nodiscard]] std::int64_t UpdateID() { return field("UpdateID").toInt64(); }
    void setUpdateID(std::int64_t id) { setField("UpdateID", id); }

    // Runs the filter on the message unless it is disabled.
    void Apply(FilterableItem& item) {
        if (Enabled())
            FilterEvent(item);
    }

protected:
    virtual void FilterEvent(FilterableItem& /*item*/) {}
};

class FilterTable : public OVTableIO {
public:
    // Defines the columns that every filter table has; the subclass adds its own after them.
    FilterTable(std::string tableName, std::string primaryKeyName);
};
