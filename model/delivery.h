// Model layer: delivery dispositions. One row per message type says whether mail of that type
// is handed to the user's e-mail program and whether and when it goes to the trash. The model
// "DeliverySettings" caches every row.
#pragma once

#include "persistence/column.h"
#include "persistence/model.h"
#include "persistence/tableio.h"

#include <array>
#include <memory>

// The columns of the table "DeliverySettings", in the order of its stored schema.
namespace DeliveryColumns {
inline constexpr OVColumn userid{"userid", "integer"};
inline constexpr OVColumn messageType{"messageType", "integer"};
inline constexpr OVColumn deliver{"deliver", "boolean"};
inline constexpr OVColumn trash{"trash", "boolean"};
inline constexpr OVColumn trashSchedule{"trashSchedule", "integer"};
inline constexpr std::array all{userid, messageType, deliver, trash, trashSchedule};
} // namespace DeliveryColumns

class DeliveryRecord : public OVRecordIO {
public:
    using OVRecordIO::OVRecordIO;

    [[nodiscard]] int messageType() { return field(DeliveryColumns::messageType).toInt(); }
    [[nodiscard]] bool deliver() { return field(DeliveryColumns::deliver).toBool(); }
    [[nodiscard]] bool trash() { return field(DeliveryColumns::trash).toBool(); }
    // 1 = trash after three days; 2 = trash at once.
    [[nodiscard]] int trashSchedule() { return field(DeliveryColumns::trashSchedule).toInt(); }
    void setMessageType(int type) { setField(DeliveryColumns::messageType, type); }
    void setDeliver(bool deliver) { setField(DeliveryColumns::deliver, deliver); }
    void setTrash(bool trash) { setField(DeliveryColumns::trash, trash); }
    void setTrashSchedule(int schedule) { setField(DeliveryColumns::trashSchedule, schedule); }
};
using DeliveryRecordPtr = std::shared_ptr<DeliveryRecord>;

class DeliveryTable : public OVTableIO {
public:
    DeliveryTable();

    // Writes the default row of every good and spam type; a row that fails is logged and the
    // next one written.
    void makeDefaultRecords();
    // The first row of the type, read from the file; 10 is read as 9 and 2 as 3.
    [[nodiscard]] DeliveryRecordPtr recordForMessageType(int type);

protected:
    [[nodiscard]] std::shared_ptr<OVRecord> getNewRecordEvent() override;
    void onTableCreation() override { makeDefaultRecords(); }
};
using DeliveryTablePtr = std::shared_ptr<DeliveryTable>;

class DeliveryModel : public OVModel {
public:
    // Registers the table "DeliverySettings" with the database (creating it and its default
    // rows the first time), attaches it and caches every row.
    [[nodiscard]] static std::shared_ptr<DeliveryModel> create(const OVDatabasePtr& database);

    // The row of the type: 10 (corrected to spam) is read as 9, 2 (corrected to good) as 3 and
    // 21 as 4; null when no row has the type.
    [[nodiscard]] DeliveryRecordPtr recordForMessageType(int type) const;
    void makeDefaultRecords();
};
using DeliveryModelPtr = std::shared_ptr<DeliveryModel>;
