// What the desktop program and the real kestrix-agent leave of each other's data: a start on an
// older version's data changes nothing but the stored version, a second start writes nothing to
// "Windows.txt", and what the desktop set outlives a restart of the agent.
#include "model/clientagentmodels.h"
#include "model/settings.h"
#include "tests/gui/realagentfixture.h"

#include <QFileInfo>

#include <algorithm>
#include <iterator>
#include <map>

namespace {

using KestrixTest::kAgent;
using KestrixTest::kAgentStart;
using KestrixTest::waitFor;

QString inFolder(const QString& folder, const char* name) {
    return folder + QLatin1Char('/') + QLatin1String(name);
}

class DataStartTest : public KestrixTest::RealAgentTest {
protected:
    // The desktop with its agent, until the agent's start-up ran to its end and its report
    // was accepted.
    void startAndWait() {
        const long ready = readyLines();
        startWithRealAgent();
        ASSERT_TRUE(waitFor([&] { return acceptedAgent() && readyLines() > ready; }, kAgentStart));
    }
    [[nodiscard]] long readyLines() const {
        return agentLogged("Kestrix Agent v. " KESTRIX_VERSION " ready.");
    }
    // Quits the desktop and ends its agent.
    void quitAll() {
        myApp->close();
        EXPECT_TRUE(KestrixTest::killTestAgent(kAgent, myHome.config()));
        closeApp();
    }
    // Every row of every database file, by file.
    static std::map<std::string, std::vector<std::string>> dumpAll() {
        const QString prefs = ClientAgentModels::prefFolder();
        const QString data = ClientAgentModels::datafolder();
        const QString support = ClientAgentModels::appSupportFolder();
        std::map<std::string, std::vector<std::string>> files;
        for (const QString& file : {inFolder(prefs, ClientAgentModels::kSettingsDatabaseName),
                                    inFolder(prefs, "Kestrix Bayesian.db"),
                                    inFolder(data, ClientAgentModels::kEmailDatabaseName),
                                    inFolder(support, ClientAgentModels::kAccountsDatabaseName)}) {
            std::vector<std::string> rows = KestrixTest::dumpDatabase(file);
            std::sort(rows.begin(), rows.end());
            files[QFileInfo(file).fileName().toStdString()] = std::move(rows);
        }
        return files;
    }
    static QString windowsFile() {
        return inFolder(ClientAgentModels::prefFolder(), ClientAgentModels::kDisplayPrefsName);
    }
    static OVModelPtr displayPrefs() { return OVModelGlobals::model("displayPrefs"); }
};

// Data of an older version: a start of both programs stores the running version and changes
// nothing else; the display preferences file is not written again.
TEST_F(DataStartTest, AStartOnAnOlderVersionsDataChangesOnlyTheVersion) {
    startAndWait();
    addAccount("alice", true);
    CoreModels::SettingsModel()->setValue(std::string(SettingsKeys::AppVersion),
                                          std::string("1.9"));
    quitAll();
    const auto before = dumpAll();
    const QByteArray windows = KestrixTest::readFile(windowsFile());
    const QDateTime windowsWritten = QFileInfo(windowsFile()).lastModified();
    ASSERT_FALSE(windows.isEmpty());

    startAndWait();
    quitAll();
    auto after = dumpAll();
    for (const auto& [file, rows] : before) {
        if (file == ClientAgentModels::kSettingsDatabaseName)
            continue;
        EXPECT_EQ(after[file], rows) << file;
    }
    std::vector<std::string> changed;
    const auto& settingsBefore = before.at(ClientAgentModels::kSettingsDatabaseName);
    const auto& settingsAfter = after[ClientAgentModels::kSettingsDatabaseName];
    std::set_symmetric_difference(settingsBefore.begin(), settingsBefore.end(),
                                  settingsAfter.begin(), settingsAfter.end(),
                                  std::back_inserter(changed));
    ASSERT_EQ(changed.size(), 2u) << ::testing::PrintToString(changed);
    for (const std::string& row : changed)
        EXPECT_NE(row.find("AppVersion"), std::string::npos) << row;
    EXPECT_EQ(KestrixTest::readFile(windowsFile()), windows);
    EXPECT_EQ(QFileInfo(windowsFile()).lastModified(), windowsWritten);
}

// A setting and a display preference changed in the desktop while the agent runs are still
// there after the agent quit and came back.
TEST_F(DataStartTest, WhatTheDesktopSetOutlivesAnAgentRestart) {
    startAndWait();
    CoreModels::SettingsModel()->setValue(std::string(SettingsKeys::TriggerClient), false);
    displayPrefs()->setValue("searchField", std::string("All"));

    press(Qt::Key_Q, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_TRUE(waitFor([&] { return !myApp->client().agentConnected(); }, 5000));
    press(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(waitFor([&] { return acceptedAgent(); }, kAgentStart));
    quitAll();

    EXPECT_EQ(KestrixTest::pairs(KestrixTest::settingsFile(myHome),
                                 "SELECT SettingKey, SettingValue FROM Settings WHERE SettingKey "
                                 "= 'TriggerClient'"),
              std::vector<std::string>{"TriggerClient=0"});
    EXPECT_TRUE(KestrixTest::readFile(windowsFile()).contains("searchField\nAll\n"));
}

} // namespace
