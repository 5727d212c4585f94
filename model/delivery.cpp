/*
 * Keeps the delivery dispositions: the table writes fixed default rows when created and answers a
 * message type with a one-row query, while the model attaches the table, caches its rows and
 * answers from the cache.
 */
#include "model/delivery.h"

#include "core/log.h"

namespace {

struct DefaultDisposition {
    int messageType;
    bool deliver;
    bool trash;
    int trashSchedule;
};

// All defaults trash on schedule 1; types 3, 4 and 5 are delivered, while 7, 8 and 9 are not.
constexpr DefaultDisposition kDefaults[] = {
    {3, true, true, 1},  {4, true, true, 1},  {5, true, true, 1},
    {7, false, true, 1}, {8, false, true, 1}, {9, false, true, 1},
};

} // namespace

DeliveryTable::DeliveryTable() : OVTableIO("DeliverySettings") {
    addFields(DeliveryColumns::all);
    setCacheMode(1);
}

std::shared_ptr<OVRecord> DeliveryTable::getNewRecordEvent() {
    return std::make_shared<DeliveryRecord>(shared_from_this());
}

void DeliveryTable::makeDefaultRecords() {
    for (const auto& row : kDefaults) {
        try {
            const auto record = std::dynamic_pointer_cast<DeliveryRecord>(getNewRecord());
            record->setMessageType(row.messageType);
            record->setDeliver(row.deliver);
            record->setTrash(row.trash);
            record->setTrashSchedule(row.trashSchedule);
            record->save();
        } catch (...) {
            // Types below 7 log under the good tag and the rest under spam; the loop goes on to
            // the next row.
            OVLog::process(std::current_exception(),
                           row.messageType < 7 ? "DeliveryTable.makeDefaultRecords.good"
                                               : "DeliveryTable.makeDefaultRecords.spam",
                           false);
        }
    }
}

// Unlike the model, 21 is not remapped here.
DeliveryRecordPtr DeliveryTable::recordForMessageType(int type) {
    if (type == 10)
        type = 9;
    else if (type == 2)
        type = 3;
    const OVRecordSet rows =
        query("select * from " + tableName() + " where messageType = ? LIMIT 1", {type});
    return std::dynamic_pointer_cast<DeliveryRecord>(rows.record());
}

std::shared_ptr<DeliveryModel> DeliveryModel::create(const OVDatabasePtr& database) {
    auto model = std::make_shared<DeliveryModel>();
    model->setName("DeliverySettings");
    // An existing table of that name is reused; the IO is set before loadAllValues fills the cache
    // that recordForMessageType scans.
    const auto table = std::dynamic_pointer_cast<DeliveryTable>(DatabaseGlobals::tableOrAdd(
        database, "DeliverySettings", std::make_shared<DeliveryTable>()));
    model->setIO(table);
    model->loadAllValues();
    return model;
}

DeliveryRecordPtr DeliveryModel::recordForMessageType(int type) const {
    switch (type) {
    case 10:
        type = 9;
        break;
    case 2:
        type = 3;
        break;
    case 21:
        type = 4;
        break;
    default:
        break;
    }
    // The first cached row of the type wins and other entries are skipped. Example: 21 finds the
    // type-4 row.
    for (const auto& [key, value] : data()) {
        const auto record = value.toObject<DeliveryRecord>();
        if (record && record->messageType() == type)
            return record;
    }
    return nullptr;
}

void DeliveryModel::makeDefaultRecords() {
    // An IO that is not a DeliveryTable does nothing.
    if (const auto table = std::dynamic_pointer_cast<DeliveryTable>(io()))
        table->makeDefaultRecords();
}
