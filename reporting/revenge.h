// Reporting layer: the reporting authorities, one row each in the table "Revenge" of the main
// (settings) database, reached through the model "Revenge". An authority is a mail address that
// takes forwarded spam (type 2) or a program on this computer (type 1); each row says whether it
// takes part in the reports the user asks for, in the automatic ones, or both.
//
// The rows the program ships (programID 1, 2 and 4 to 7) are added when the model is first made,
// each only when no row of its programID exists, so that the user's own changes to them survive.
// They start switched off: nothing is reported until the user turns an authority on. The model
// keeps no record in its cache: every read goes to the file, which the desktop program edits.
#pragma once

#include "persistence/column.h"
#include "persistence/model.h"
#include "persistence/tableio.h"

#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace RevengeColumns {
inline constexpr std::string_view primaryKey = "revengeID";
inline constexpr OVColumn name{"name", "varchar"};
inline constexpr OVColumn description{"description", "varchar"};
inline constexpr OVColumn type{"type", "integer"};
inline constexpr OVColumn programID{"programID", "integer"};
inline constexpr OVColumn emailaddress{"emailaddress", "varchar"};
inline constexpr OVColumn sendattachment{"sendattachment", "boolean"};
inline constexpr OVColumn dontdelete{"dontdelete", "boolean"};
inline constexpr OVColumn manualrevenge{"manualrevenge", "boolean"};
inline constexpr OVColumn autorevenge{"autorevenge", "boolean"};
inline constexpr OVColumn canautorevenge{"canautorevenge", "boolean"};
inline constexpr OVColumn message{"message", "varchar"};
inline constexpr OVColumn hassettings{"hassettings", "boolean"};
inline constexpr std::array all{name,         description,    type,       programID,
                                emailaddress, sendattachment, dontdelete, manualrevenge,
                                autorevenge,  canautorevenge, message,    hassettings};
} // namespace RevengeColumns

namespace RevengeTypes {
inline constexpr int kExternalProgram = 1;
inline constexpr int kMail = 2;
} // namespace RevengeTypes

// Which authority a row is; 0 for one the user added.
namespace RevengePrograms {
inline constexpr int kUserAdded = 0;
inline constexpr int kSpamX = 1;
inline constexpr int kExternalReporter = 2;
inline constexpr int kPunisher = 3; // a program that no longer exists: reports to it do nothing
inline constexpr int kMaker = 4;
inline constexpr int kFTC = 5;
inline constexpr int kPayPal = 6;
inline constexpr int kEBay = 7;
} // namespace RevengePrograms

class RevengeRecord : public OVRecordIO {
public:
    using OVRecordIO::OVRecordIO;

    [[nodiscard]] std::string name() { return field(RevengeColumns::name).toString(); }
    [[nodiscard]] int type() { return field(RevengeColumns::type).toInt(); }
    [[nodiscard]] int programID() { return field(RevengeColumns::programID).toInt(); }
    [[nodiscard]] std::string emailaddress() {
        return field(RevengeColumns::emailaddress).toString();
    }
    [[nodiscard]] bool sendattachment() { return field(RevengeColumns::sendattachment).toBool(); }
    [[nodiscard]] bool dontdelete() { return field(RevengeColumns::dontdelete).toBool(); }
    [[nodiscard]] bool manualrevenge() { return field(RevengeColumns::manualrevenge).toBool(); }
    [[nodiscard]] bool autorevenge() { return field(RevengeColumns::autorevenge).toBool(); }
    [[nodiscard]] bool canautorevenge() { return field(RevengeColumns::canautorevenge).toBool(); }
    [[nodiscard]] bool hassettings() { return field(RevengeColumns::hassettings).toBool(); }

protected:
    void setDefaultValues() override;
};
using RevengeRecordPtr = std::shared_ptr<RevengeRecord>;

// One authority as the reports need it, read once per run.
struct RevengeDestination {
    std::int64_t revengeID = -1;
    int type = 0;
    int programID = 0;
    std::string name;
    std::string emailaddress;
    bool sendattachment = false;
};

class RevengeTable : public OVTableIO {
public:
    static constexpr const char* kName = "Revenge";

    RevengeTable();

    // Adds each shipped row whose programID no row has yet. A row that fails is logged with the
    // location "RevengeTable.addDefaultRecords"; the rows after it are then missing until the
    // next start.
    void addDefaultRecords();
    // The rows that take part in automatic reports (autorevenge) or in the user's (manualrevenge).
    [[nodiscard]] std::vector<RevengeDestination> enabledRevengeRecords(bool automatic);
    // Whether the SpamX row (programID 1) has the boolean column set.
    [[nodiscard]] bool spamXon(std::string_view column);

protected:
    [[nodiscard]] std::shared_ptr<OVRecord> getNewRecordEvent() override;
};
using RevengeTablePtr = std::shared_ptr<RevengeTable>;

namespace RevengeSettings {

// The model "Revenge" on the main database: made, with its table and the shipped rows, on first
// use. Raises when the main database was not set up.
OVModelPtr RevengeModel();
[[nodiscard]] RevengeTablePtr revengeTable();
// The folder SpamX watches (the setting "SpamXFolder"); nullopt when the setting is empty.
[[nodiscard]] std::optional<QString> SpamXFolder();

} // namespace RevengeSettings
