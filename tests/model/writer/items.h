// Model tests: the table of records that the concurrent writers fill.
#pragma once

#include "persistence/tableio.h"

namespace KestrixTest {

class ItemsTable : public OVTableIO {
public:
    ItemsTable() : OVTableIO("Items") {
        addField("tag", "varchar");
        addField("n", "integer");
    }
};

} // namespace KestrixTest
