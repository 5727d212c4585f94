/*
 * Runs the real agent under a test home and reads its files from outside. AgentProcess points the
 * XDG variables at the home and starts the program, then polls /proc until SIGTERM is blocked,
 * sends SIGTERM, and searches the log only past the length it had at construction. The usual order
 * is construct, waitUntilQuitRequestsWait, terminate; the destructor kills a program that is still
 * running. The free helpers locate the log and settings files and read or change SQLite files
 * through handles that unique_ptr closes.
 */
#include "tests/agent/agentprocess.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <memory>

namespace KestrixTest {

namespace {

const QString kProduct = QStringLiteral("/Orvale Media/Kestrix 2/");

} // namespace

AgentProcess::AgentProcess(const ScopedXdgHome& home, const QStringList& launcher)
    : myLog(agentLog(home)), myLogStart(QFileInfo(myLog).size()) {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", home.config());
    env.insert("XDG_DATA_HOME", home.data());
    env.insert("XDG_STATE_HOME", home.state());
    myProcess.setProcessEnvironment(env);
    if (launcher.isEmpty())
        myProcess.start(KESTRIX_AGENT_PATH, {});
    else
        myProcess.start(launcher.front(), launcher.mid(1) << KESTRIX_AGENT_PATH);
}

AgentProcess::~AgentProcess() {
    // Kills and reaps a program the test left running, so no agent outlives its test.
    if (myProcess.state() != QProcess::NotRunning) {
        myProcess.kill();
        myProcess.waitForFinished();
    }
}

bool AgentProcess::waitUntilQuitRequestsWait() {
    if (!myProcess.waitForStarted())
        return false;
    const QString status = QStringLiteral("/proc/%1/status").arg(myProcess.processId());
    // In /proc status the SigBlk mask is hexadecimal, with bit n-1 standing for signal n; SIGTERM
    // (15) gives 0x4000.
    const qulonglong sigterm = 1ULL << (SIGTERM - 1);
    // A bound for a slow machine, not a speed target.
    const QDeadlineTimer deadline(std::chrono::seconds(60));
    while (myProcess.state() == QProcess::Running && !deadline.hasExpired()) {
        QFile file(status);
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                // mid(7) skips the seven characters of "SigBlk:".
                if (line.startsWith("SigBlk:") &&
                    (line.mid(7).trimmed().toULongLong(nullptr, 16) & sigterm) != 0)
                    return true;
            }
        }
        QThread::msleep(25);
    }
    return false;
}

qint64 AgentProcess::terminate() {
    QElapsedTimer timer;
    timer.start();
    ::kill(static_cast<pid_t>(myProcess.processId()), SIGTERM);
    return myProcess.waitForFinished(30000) ? timer.elapsed() : -1;
}

bool AgentProcess::waitForLog(const QByteArray& text) {
    const QDeadlineTimer deadline(std::chrono::seconds(60));
    while (!deadline.hasExpired()) {
        // Read before the state: a program that wrote the line and ended still counts.
        const bool running = myProcess.state() != QProcess::NotRunning;
        const QByteArray log = readFile(myLog);
        // A log shorter than myLogStart was rotated, so the search starts at 0: a start of 1000
        // and a size of 200 search from 0.
        if (log.indexOf(text, log.size() >= myLogStart ? myLogStart : 0) >= 0)
            return true;
        if (!running)
            return false;
        QThread::msleep(25);
    }
    return false;
}

QString agentLog(const ScopedXdgHome& home) {
    return home.state() + QStringLiteral("/Orvale Media/Kestrix Agent.log");
}

std::vector<std::string> agentLogLines(const ScopedXdgHome& home) {
    std::vector<std::string> lines;
    // Empty lines are dropped, including the one after the final newline.
    for (const QByteArray& line : readFile(agentLog(home)).split('\n')) {
        if (!line.isEmpty())
            lines.push_back(line.toStdString());
    }
    return lines;
}

QString settingsFile(const ScopedXdgHome& home) {
    return home.config() + kProduct + QStringLiteral("Kestrix Settings.db");
}

void storeSetting(const ScopedXdgHome& home, const std::string& key, const std::string& value) {
    // Keys and values come from the tests themselves.
    execute(settingsFile(home), "DELETE FROM Settings WHERE SettingKey = '" + key +
                                    "'; INSERT INTO Settings (UserID, SettingKey, SettingValue) "
                                    "VALUES ('NULL', '" +
                                    key + "', '" + value + "')");
}

void turnDebugModeOn(const ScopedXdgHome& home) {
    writeFile(home.config() + kProduct + QStringLiteral("Windows.txt"), "debugMode\n1\n");
}

bool runAgentOnce(const ScopedXdgHome& home) {
    AgentProcess agent(home);
    // terminate runs only if the wait succeeded; on failure the destructor kills the program.
    if (!agent.waitUntilQuitRequestsWait() || agent.terminate() < 0)
        return false;
    return agent.process().exitStatus() == QProcess::NormalExit && agent.process().exitCode() == 0;
}

namespace {

using Database = std::unique_ptr<sqlite3, int (*)(sqlite3*)>;
using Statement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

Database open(const QString& file, int flags = SQLITE_OPEN_READONLY) {
    sqlite3* raw = nullptr;
    const int result = sqlite3_open_v2(file.toUtf8().constData(), &raw, flags, nullptr);
    // The handle is wrapped whatever the result, since SQLite hands out a connection that must be
    // closed even when opening fails.
    Database db(raw, sqlite3_close);
    // A failed open is recorded without stopping the test, and the caller still gets the handle.
    EXPECT_EQ(result, SQLITE_OK) << file.toStdString();
    return db;
}

// Each row of the query as its columns' text (SQL NULL as "<null>"), joined by separator.
std::vector<std::string> rows(sqlite3* db, const std::string& sql, const char* separator) {
    std::vector<std::string> out;
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        // A statement that does not prepare counts as a non-fatal failure and yields no rows.
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
        return out;
    }
    const Statement statement(raw, sqlite3_finalize);
    // Stepping ends at SQLITE_DONE or at any error, and an error is not reported.
    while (sqlite3_step(raw) == SQLITE_ROW) {
        std::string line;
        for (int column = 0; column < sqlite3_column_count(raw); ++column) {
            const auto* text = sqlite3_column_text(raw, column);
            // The separator goes only between columns, so "" runs the columns together and one
            // column stands alone.
            line += (column ? separator : "") +
                    std::string(text ? reinterpret_cast<const char*>(text) : "<null>");
        }
        out.push_back(std::move(line));
    }
    return out;
}

} // namespace

std::vector<std::string> tableNames(const QString& file) {
    const Database db = open(file);
    return rows(db.get(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", "");
}

std::vector<std::string> dumpDatabase(const QString& file) {
    const Database db = open(file);
    std::vector<std::string> out;
    for (const std::string& table :
         rows(db.get(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", "")) {
        for (std::string& row :
             rows(db.get(), "SELECT * FROM \"" + table + "\" ORDER BY rowid", "\t"))
            out.push_back(table + ": " + row);
    }
    return out;
}

void execute(const QString& file, const std::string& sql) {
    // Opening read-write without the create flag makes a missing file fail instead of being
    // created.
    const Database db = open(file, SQLITE_OPEN_READWRITE);
    EXPECT_EQ(sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db.get());
}

std::vector<std::string> pairs(const QString& file, const std::string& sql) {
    const Database db = open(file);
    // Every selected column is joined with "="; a two-column query gives "key=value".
    return rows(db.get(), sql, "=");
}

} // namespace KestrixTest
