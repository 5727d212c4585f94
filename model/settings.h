// Model layer: the user's settings, one row per key in the table "Settings" of the main
// database, reached through the model "Settings". Both programs write the first-run defaults;
// whichever starts first on a fresh account writes them and the other finds them set.
#pragma once

#include "persistence/column.h"
#include "persistence/database.h"
#include "persistence/model.h"
#include "persistence/tableio.h"

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Every key of the settings table. Keys without a first-run default are absent until the user
// or the program sets them; an absent key reads as null.
namespace SettingsKeys {
inline constexpr const char* DispositionBasicSettings = "DispositionBasicSettings";
inline constexpr const char* DispositionDefiniteGood = "DispositionDefiniteGood";
inline constexpr const char* DispositionProbableGood = "DispositionProbableGood";
inline constexpr const char* DispositionBorderlineGood = "DispositionBorderlineGood";
inline constexpr const char* DispositionBorderlineSpam = "DispositionBorderlineSpam";
inline constexpr const char* DispositionProbableSpam = "DispositionProbableSpam";
inline constexpr const char* DispositionDefiniteSpam = "DispositionDefiniteSpam";
inline constexpr const char* AutoTrashDefiniteSpam = "AutoTrashDefiniteSpam";
inline constexpr const char* AddCustomHeaders = "AddCustomHeaders";
inline constexpr const char* HoldAttachments = "HoldAttachments";
inline constexpr const char* DispositionAttachments = "DispositionAttachments";
inline constexpr const char* HoldUnknownSenders = "HoldUnknownSenders";
inline constexpr const char* DispositionUnknownSenders = "DispositionUnknownSenders";
inline constexpr const char* AutoTrain = "AutoTrain";
inline constexpr const char* QuitAgentWithClient = "QuitAgentWithClient";
inline constexpr const char* LargeMessageCutoff = "LargeMessageCutoff";
inline constexpr const char* defaultsSet = "defaultsSet";
inline constexpr const char* AutoEmptyTrash = "AutoEmptyTrash";
inline constexpr const char* AutoEmptyTrashPeriod = "AutoEmptyTrashPeriod";
inline constexpr const char* AutoEmptyTrashUnits = "AutoEmptyTrashUnits";
inline constexpr const char* AutoFilter = "AutoFilter";
inline constexpr const char* AutoFilterPeriod = "AutoFilterPeriod";
inline constexpr const char* AutoFilterUnits = "AutoFilterUnits";
inline constexpr const char* POPProxyPort = "POPProxyPort";
inline constexpr const char* AgentDefaultsSet = "AgentDefaultsSet";
inline constexpr const char* DontAutoConnect = "DontAutoConnect";
inline constexpr const char* FilterOnLaunch = "FilterOnLaunch";
inline constexpr const char* TriggerClient = "TriggerClient";
inline constexpr const char* EmailClientToTrigger = "EmailClientToTrigger";
inline constexpr const char* autoRevenge = "autoRevenge";
inline constexpr const char* SpamXFolder = "SpamXFolder";
inline constexpr const char* ExtremeBayesianIsDefinite = "ExtremeBayesianIsDefinite";
inline constexpr const char* UseKestrixNetRemote = "UseKestrixNetRemote";
inline constexpr const char* nham = "nham";
inline constexpr const char* nspam = "nspam";
inline constexpr const char* AppVersion = "AppVersion";
inline constexpr const char* SetupAssistantDone = "SetupAssistantDone";
// Extra certificate authorities (a PEM file) trusted beside the system's for mail servers.
inline constexpr const char* CAFile = "CAFile";
// The DNS block list: its zone (empty: no look-ups), server, port, the answers that mean listed
// and the domain the desktop's test asks about. They have no first-run defaults: the remote
// filter reads an absent or empty port as 53, an absent or empty server as the system's first
// DNS server and absent or empty listed answers as "127.0.0.1" (RemoteFilterOptions), so every
// database gets these defaults, also one written before the keys existed.
inline constexpr const char* RemoteFilterZone = "RemoteFilterZone";
inline constexpr const char* RemoteFilterServer = "RemoteFilterServer";
inline constexpr const char* RemoteFilterPort = "RemoteFilterPort";
inline constexpr const char* RemoteFilterListed = "RemoteFilterListed";
inline constexpr const char* RemoteFilterTestDomain = "RemoteFilterTestDomain";
// "1": the classifier combines every distinct token of a message, not only the strongest; "2":
// every token but the layout counts, with stronger smoothing (ClueSelection, filter/classifier.h).
inline constexpr const char* BayesianAllClues = "BayesianAllClues";
// The program that reports spam to an outside service (an absolute path; empty: none).
inline constexpr const char* ExternalReporter = "ExternalReporter";
} // namespace SettingsKeys

struct SettingDefault {
    const char* key;
    OVVariant value;
};

namespace SettingsDefaults {
// Written by both programs on the first run, in this order, "defaultsSet" last.
[[nodiscard]] const std::vector<SettingDefault>& core();
// Written by setDesktopPrefs, in this order ("AgentDefaultsSet" before "DontAutoConnect").
[[nodiscard]] const std::vector<SettingDefault>& agent();
} // namespace SettingsDefaults

// The columns of the table "Settings", in the order of its stored schema.
namespace SettingsColumns {
inline constexpr OVColumn UserID{"UserID", "integer"};
inline constexpr OVColumn SettingKey{"SettingKey", "varchar"};
inline constexpr OVColumn SettingValue{"SettingValue", "varchar"};
inline constexpr std::array all{UserID, SettingKey, SettingValue};
} // namespace SettingsColumns

class SettingsTable : public OVTableIO {
public:
    SettingsTable();

protected:
    [[nodiscard]] std::shared_ptr<OVRecord> getNewRecordEvent() override;
};

class SettingRecord : public OVRecordIO {
public:
    using OVRecordIO::OVRecordIO;
    // A new record of the registered table "Settings".
    [[nodiscard]] static std::shared_ptr<SettingRecord> create();

    [[nodiscard]] OVVariant UserID() { return field(SettingsColumns::UserID); }
    [[nodiscard]] std::string SettingKey() { return field(SettingsColumns::SettingKey).toString(); }
    [[nodiscard]] OVVariant SettingValue() { return field(SettingsColumns::SettingValue); }
    void setUserID(const OVVariant& value) { setField(SettingsColumns::UserID, value); }
    void setSettingKey(std::string_view key) { setField(SettingsColumns::SettingKey, key); }
    void setSettingValue(const OVVariant& value) { setField(SettingsColumns::SettingValue, value); }
};
using SettingRecordPtr = std::shared_ptr<SettingRecord>;

// Records are cached under their key and under their id. In save mode 2, changed records wait
// in RecordsToSave until save().
class SettingsDBModel : public OVModel {
public:
    SettingsDBModel() { setName("Settings"); }

    // An integer key is a record id; any other key a setting key. Null for a key with no row.
    [[nodiscard]] OVVariant value(const OVVariant& key) override;
    void setValue(const OVVariant& key, OVVariant value) override;
    // The record of the key: cached, read from the file, or new and unsaved. Null (and a log
    // entry) when the file cannot be read.
    [[nodiscard]] SettingRecordPtr GetRecordFor(std::string_view key);
    void loadAllValues() override;
    // Writes the records changed in save mode 2, the last changed first.
    void save() override;
    void saveSpamCounts() {}
    [[nodiscard]] std::size_t recordsToSaveCount() const;

    // Writes the defaults unless the marker key reads as true. The check is made again inside
    // a write transaction, after reloading, so that two programs starting at once on a fresh
    // account do not both write them.
    void writeDefaults(std::string_view marker, const std::vector<SettingDefault>& defaults);

private:
    void cacheRecord(const SettingRecordPtr& record, std::string_view key);

    mutable std::mutex myRecordsLock;
    OVDictionary myRecordsToSave; // key -> SettingRecord
};
using SettingsDBModelPtr = std::shared_ptr<SettingsDBModel>;
