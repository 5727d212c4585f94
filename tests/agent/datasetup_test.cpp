// The agent's data set-up, seen from outside: which database files and tables a start leaves
// behind, the first-run settings written exactly once, and a start that goes on when a file
// cannot be opened.
#include "tests/agent/agentprocess.h"
#include "tests/support/firstrunsettings.h"
#include "tests/support/testenv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

using KestrixTest::dumpDatabase;
using KestrixTest::pairs;
using KestrixTest::runAgentOnce;
using KestrixTest::ScopedXdgHome;
using KestrixTest::tableNames;

namespace {

const QString kProduct = QStringLiteral("/Orvale Media/Kestrix 2/");

struct Files {
    explicit Files(const ScopedXdgHome& home)
        : settings(home.config() + kProduct + "Kestrix Settings.db"),
          email(home.data() + kProduct + "Kestrix Email.db"),
          accounts(home.data() + kProduct + "Email Accounts.db"),
          log(home.state() + "/Orvale Media/Kestrix Agent.log") {}
    [[nodiscard]] std::vector<std::string> everyRow() const {
        std::vector<std::string> rows;
        for (const QString* file : {&settings, &email, &accounts}) {
            const auto more = dumpDatabase(*file);
            rows.insert(rows.end(), more.begin(), more.end());
        }
        return rows;
    }
    QString settings;
    QString email;
    QString accounts;
    QString log;
};

bool holds(const std::vector<std::string>& names, const char* name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Every first-run setting as "key=stored text", in the order written.
std::vector<std::string> expectedDefaults() {
    std::vector<std::string> out;
    for (const auto& [key, value] : KestrixTest::firstRunSettings())
        out.push_back(key + "=" + value);
    return out;
}

TEST(AgentDataSetUp, TheFirstStartCreatesTheFilesAndDefaultsAndTheNextChangesNothing) {
    ScopedXdgHome home;
    const Files files(home);
    ASSERT_TRUE(runAgentOnce(home));

    for (const QString* file : {&files.settings, &files.email, &files.accounts})
        EXPECT_TRUE(QFileInfo(*file).isFile()) << file->toStdString();
    const auto settingsTables = tableNames(files.settings);
    EXPECT_TRUE(holds(settingsTables, "Settings"));
    EXPECT_TRUE(holds(settingsTables, "OutAccounts"));
    EXPECT_TRUE(holds(tableNames(files.accounts), "Accounts"));
    EXPECT_EQ(pairs(files.settings, "SELECT SettingKey, SettingValue FROM Settings ORDER BY id"),
              expectedDefaults());
    EXPECT_TRUE(dumpDatabase(files.accounts).empty());
    // A clean start logs no error.
    EXPECT_FALSE(KestrixTest::readFile(files.log).contains("ClientAgent"))
        << KestrixTest::readFile(files.log).toStdString();

    // The second start, and any start on files the desktop program set up, adds and changes
    // nothing, though the user has changed a setting meanwhile.
    KestrixTest::execute(files.settings, "UPDATE Settings SET SettingValue = '30' "
                                         "WHERE SettingKey = 'AutoFilterPeriod'");
    const auto before = files.everyRow();
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(runAgentOnce(home));
    EXPECT_EQ(files.everyRow(), before);
}

TEST(AgentDataSetUp, AFileThatCannotBeOpenedIsLoggedAndTheAgentRunsOn) {
    ScopedXdgHome home;
    const Files files(home);
    // A folder where the accounts file should be.
    ASSERT_TRUE(QDir().mkpath(files.accounts));
    ASSERT_TRUE(runAgentOnce(home));

    const QByteArray log = KestrixTest::readFile(files.log);
    EXPECT_TRUE(log.contains("ClientAgentModels.OnClientAgentLaunch")) << log.toStdString();
    EXPECT_TRUE(log.contains("Email Accounts.db")) << log.toStdString();
    // The steps after the failed one were skipped: no settings were written.
    EXPECT_TRUE(QFileInfo(files.settings).isFile());
    EXPECT_TRUE(pairs(files.settings, "SELECT name FROM sqlite_master").empty());
}

} // namespace

namespace {

// Polls the query's first row until its first column reads `value`; false after a minute (a
// bound for a slow machine, not a speed target).
bool waitForValue(const QString& file, const std::string& sql, const std::string& value) {
    for (const QDeadlineTimer deadline(std::chrono::seconds(60)); !deadline.hasExpired();) {
        const auto rows = pairs(file, sql);
        if (!rows.empty() && rows.front().rfind(value + "=", 0) == 0)
            return true;
        QThread::msleep(25);
    }
    return false;
}

TEST(AgentDataSetUp, MailCollectedBeforeTheLastQuitIsFilteredAtStart) {
    ScopedXdgHome home;
    const Files files(home);
    ASSERT_TRUE(runAgentOnce(home));
    // A message an account had saved, waiting to be filtered, when the agent quit.
    KestrixTest::execute(files.email,
                         "INSERT INTO email (headers, body, status, folder, accountID, uid, size) "
                         "VALUES ('From: a@b.example\r\nSubject: Waiting', 'Hello\r\n', 30, 8, -1, "
                         "'uid-1', 30)");

    KestrixTest::AgentProcess agent(home);
    ASSERT_TRUE(agent.waitUntilQuitRequestsWait());
    EXPECT_TRUE(waitForValue(files.email, "SELECT status, folder FROM email", "5"))
        << KestrixTest::readFile(files.log).toStdString();
    ASSERT_GE(agent.terminate(), 0);
    EXPECT_EQ(agent.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(agent.process().exitCode(), 0);
    EXPECT_EQ(pairs(files.email, "SELECT status, folder FROM email"),
              std::vector<std::string>{"5=1"});
    EXPECT_FALSE(KestrixTest::readFile(files.log).contains("FilteringMessage"))
        << KestrixTest::readFile(files.log).toStdString();
}

} // namespace
