/*
 * Builds the part shared by every filter table: the base gets the table and key names, then the
 * six common columns follow.
 */
#include "filter/rulesfilterrecord.h"

FilterTable::FilterTable(std::string tableName, std::string primaryKeyName)
    : OVTableIO(std::move(tableName), std::move(primaryKeyName)) {
    addField("FilterID", "integer");
    addField("UpdateID", "integer");
    addField("FilterName", "varchar(200)");
    addField("Enabled", "boolean");
    addField("Score", "integer");
    addField("Modified", "boolean");
}
