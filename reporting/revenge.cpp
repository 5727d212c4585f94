// Reporting layer: the reporting authorities.
#include "reporting/revenge.h"

#include "core/log.h"
#include "model/coremodels.h"
#include "model/settings.h"

namespace {

// The rows the program ships, with the authorities' addresses: the one place they are written.
struct ShippedAuthority {
    // The key that addDefaultRecords uses to tell whether this shipped row already exists.
    int programID;
    int type;
    const char* name;
    const char* description;
    const char* emailaddress;
    // These flags are copied into the columns of the same names; dontdelete is not listed because
    // addDefaultRecords sets it to true for every shipped row.
    bool sendattachment;
    bool canautorevenge;
    bool hassettings;
};

// Six rows in the order they are inserted. Only the type kMail rows carry an address; the two
// program rows have hassettings true, which no mail row has.
constexpr ShippedAuthority kShipped[] = {
    {RevengePrograms::kSpamX, RevengeTypes::kExternalProgram, "Report to ISP via SpamX",
     "SpamX lets you report spam to the originating ISP who may then cancel the spammer's "
     "internet account. Install SpamX from your distribution and choose the folder it watches "
     "in the reporting preferences.",
     "", false, true, true},
    {RevengePrograms::kExternalReporter, RevengeTypes::kExternalProgram, "Report to Felonex",
     "Felonex reports spam to a worldwide database that supports lawsuits against spammers. "
     "Choose its reporter program in the reporting preferences.",
     "", false, true, true},
    {RevengePrograms::kMaker, RevengeTypes::kMail, "Report low-scoring spam to Orvale",
     "If spam slips through Kestrix with a low score, please report it to Orvale so we can "
     "publish new filters to fight the spam.",
     "spamreports@orvalemedia.com", false, true, false},
    {RevengePrograms::kFTC, RevengeTypes::kMail, "Report to FTC",
     "You can report spam to the US Federal Trade Commission. The FTC uses reports to gauge the "
     "seriousness of the spam problem and make recommendations to congress.",
     "reportphishing@apwg.org", false, true, false},
    {RevengePrograms::kPayPal, RevengeTypes::kMail, "Report Spoofs to PayPal",
     "\"Phishing\" emails are forged to look like they come from PayPal to try to trick you into "
     "exposing your PayPal password or credit card number. You can report these emails to "
     "PayPal.",
     "phishing@paypal.com", true, false, false},
    {RevengePrograms::kEBay, RevengeTypes::kMail, "Report Spoofs to eBay",
     "\"Phishing\" emails are forged to look like they come from eBay to try to trick you into "
     "exposing your eBay password or credit card number. You can report these emails to eBay.",
     "spoof@ebay.com", false, false, false},
};

// Serializes RevengeModel, so that two threads cannot both build and register the model and its
// shipped rows.
std::mutex gModelLock;

} // namespace

// --- RevengeRecord ------------------------------------------------------------------------

void RevengeRecord::setDefaultValues() {
    // The defaults of a record the table makes, such as an authority the user adds: a mail
    // authority with an empty address that takes part in neither manual nor automatic reports.
    setField(RevengeColumns::type, RevengeTypes::kMail);
    setField(RevengeColumns::emailaddress, "");
    setField(RevengeColumns::name, "Untitled Reporting Authority");
    setField(RevengeColumns::canautorevenge, true);
    setField(RevengeColumns::sendattachment, false);
    setField(RevengeColumns::dontdelete, false);
    setField(RevengeColumns::manualrevenge, false);
    setField(RevengeColumns::autorevenge, false);
    setField(RevengeColumns::hassettings, false);
}

// --- RevengeTable -------------------------------------------------------------------------

RevengeTable::RevengeTable() : OVTableIO(kName, std::string(RevengeColumns::primaryKey)) {
    // The table is keyed by revengeID and gets every column listed in RevengeColumns::all.
    addFields(RevengeColumns::all);
}

std::shared_ptr<OVRecord> RevengeTable::getNewRecordEvent() {
    // Makes the table's new records RevengeRecords, so that their setDefaultValues runs.
    return std::make_shared<RevengeRecord>(shared_from_this());
}

void RevengeTable::addDefaultRecords() {
    // One try around the whole loop: an exception ends it, and the rows already saved stay.
    try {
        for (const ShippedAuthority& row : kShipped) {
            const OVRecordSet existing =
                query("select revengeID from " + tableName() + " where programID = ? limit 1",
                      {row.programID});
            // An existing row is kept as it is, even one whose name or address the user changed.
            if (!existing.eof())
                continue;
            const auto record = getNewRecord();
            record->setField(RevengeColumns::programID, row.programID);
            record->setField(RevengeColumns::type, row.type);
            record->setField(RevengeColumns::name, row.name);
            record->setField(RevengeColumns::description, row.description);
            record->setField(RevengeColumns::emailaddress, row.emailaddress);
            record->setField(RevengeColumns::sendattachment, row.sendattachment);
            record->setField(RevengeColumns::canautorevenge, row.canautorevenge);
            record->setField(RevengeColumns::hassettings, row.hassettings);
            // Every shipped row is marked dontdelete, while setDefaultValues leaves user-added
            // rows at false.
            record->setField(RevengeColumns::dontdelete, true);
            record->save();
        }
    } catch (...) {
        OVLog::process(std::current_exception(), "RevengeTable.addDefaultRecords", false);
    }
}

std::vector<RevengeDestination> RevengeTable::enabledRevengeRecords(bool automatic) {
    // For example, automatic = true gives "where autorevenge = ?" with true bound.
    const std::string column(automatic ? RevengeColumns::autorevenge.name
                                       : RevengeColumns::manualrevenge.name);
    std::vector<RevengeDestination> out;
    // Ordering by revengeID keeps the destinations in the same order from run to run.
    for (OVRecordSet rows =
             query("select * from " + tableName() + " where " + column + " = ? order by revengeID",
                   {true});
         !rows.eof(); rows.moveNext()) {
        RevengeDestination destination;
        // Only the fields the reports use are copied; description and the flags are left out.
        destination.revengeID = rows.field(RevengeColumns::primaryKey).toInt64();
        destination.type = rows.field(RevengeColumns::type).toInt();
        destination.programID = rows.field(RevengeColumns::programID).toInt();
        destination.name = rows.field(RevengeColumns::name).toString();
        destination.emailaddress = rows.field(RevengeColumns::emailaddress).toString();
        destination.sendattachment = rows.field(RevengeColumns::sendattachment).toBool();
        out.push_back(std::move(destination));
    }
    return out;
}

bool RevengeTable::spamXon(std::string_view column) {
    // The column name is put into the query text, so a column the table lacks, or one that is not
    // boolean, gives false without a query.
    if (!hasColumn(column) || fieldNamesAndTypes().value(column).toString() != "boolean")
        return false;
    const OVRecordSet rows =
        query("select " + std::string(column) + " from " + tableName() + " where programID = ?",
              {RevengePrograms::kSpamX});
    // False as well when the table has no row with programID kSpamX.
    return !rows.eof() && rows.field(column).toBool();
}

// --- RevengeSettings ----------------------------------------------------------------------

namespace RevengeSettings {

OVModelPtr RevengeModel() {
    // The lock is held through the whole build, including addDefaultRecords, so a second caller
    // waits and then finds the registered model.
    std::lock_guard guard(gModelLock);
    // A model registered earlier is returned at once, with no work on the table.
    if (auto model = OVModelGlobals::model(RevengeTable::kName, false))
        return model;
    const auto table = std::dynamic_pointer_cast<RevengeTable>(DatabaseGlobals::tableOrAdd(
        CoreModels::database(), RevengeTable::kName, std::make_shared<RevengeTable>()));
    auto model = std::make_shared<OVModel>();
    model->setName(RevengeTable::kName);
    model->setSavemode(1);
    model->setIO(table);
    // The shipped rows are added before the model is registered, so no caller gets the model
    // before they exist.
    table->addDefaultRecords();
    OVModelGlobals::setModel(RevengeTable::kName, model);
    return model;
}

RevengeTablePtr revengeTable() {
    // Goes through RevengeModel, so the first call builds the model; the cast gives null if the
    // model's io is not a RevengeTable.
    return std::dynamic_pointer_cast<RevengeTable>(RevengeModel()->io());
}

std::optional<QString> SpamXFolder() {
    const OVVariant value = CoreModels::SettingsModel()->value(SettingsKeys::SpamXFolder);
    // A null setting and an empty one are treated the same and both give nullopt.
    const std::string folder = value.isNull() ? std::string() : value.toString();
    if (folder.empty())
        return std::nullopt;
    return QString::fromStdString(folder);
}

} // namespace RevengeSettings
