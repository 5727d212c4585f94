// Test support: the settings rows a first run writes on a fresh settings file, in the order
// written, each as its key and the text stored (booleans as 1 or 0). Written out here rather
// than taken from the program's own list, so that a changed default fails the tests.
#pragma once

#include "persistence/database.h"

#include <string>
#include <utility>
#include <vector>

namespace KestrixTest {

using SettingRows = std::vector<std::pair<std::string, std::string>>;

// Written by every program at its first start, "defaultsSet" last.
inline const SettingRows& coreFirstRunSettings() {
    static const SettingRows rows = {
        {"DispositionBasicSettings", "1"},
        {"DispositionDefiniteGood", "1"},
        {"DispositionProbableGood", "1"},
        {"DispositionBorderlineGood", "1"},
        {"DispositionBorderlineSpam", "2"},
        {"DispositionProbableSpam", "2"},
        {"DispositionDefiniteSpam", "2"},
        {"AutoTrashDefiniteSpam", "0"},
        {"AddCustomHeaders", "0"},
        {"HoldAttachments", "0"},
        {"DispositionAttachments", "6"},
        {"HoldUnknownSenders", "0"},
        {"DispositionUnknownSenders", "6"},
        {"AutoTrain", "1"},
        {"QuitAgentWithClient", "0"},
        {"LargeMessageCutoff", "100000"},
        {"defaultsSet", "1"},
    };
    return rows;
}

// Written next, by the set-up of the agent's and the desktop's own preferences.
inline const SettingRows& agentFirstRunSettings() {
    static const SettingRows rows = {
        {"AutoEmptyTrash", "1"},
        {"AutoEmptyTrashPeriod", "2"},
        {"AutoEmptyTrashUnits", "604800"}, // one week
        {"AutoFilter", "0"},
        {"AutoFilterPeriod", "10"},
        {"AutoFilterUnits", "60"}, // one minute
        {"POPProxyPort", "5033"},
        {"AgentDefaultsSet", "1"},
        {"DontAutoConnect", "1"},
    };
    return rows;
}

// Both, in the order written.
inline SettingRows firstRunSettings() {
    SettingRows rows = coreFirstRunSettings();
    const SettingRows& agent = agentFirstRunSettings();
    rows.insert(rows.end(), agent.begin(), agent.end());
    return rows;
}

// The rows of the settings table in the file, in the order written.
inline SettingRows storedSettings(OVDatabase& database) {
    SettingRows rows;
    for (auto set =
             database.select({"SELECT SettingKey, SettingValue FROM Settings ORDER BY id", {}});
         !set.eof(); set.moveNext())
        rows.emplace_back(set.field("SettingKey").toString(), set.field("SettingValue").toString());
    return rows;
}

} // namespace KestrixTest
