// Test support for the agent's tests: the real kestrix-agent program run on the test's own
// folders, and SQLite files read from outside through SQLite's C API.
#pragma once

#include "tests/support/testenv.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace KestrixTest {

class AgentProcess {
public:
    // The program runs as the last argument of the launcher when one is given (for example
    // {"unshare", "-rn", ...}), which must end by executing it in its own place.
    explicit AgentProcess(const ScopedXdgHome& home, const QStringList& launcher = {});
    ~AgentProcess();
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    QProcess& process() { return myProcess; }

    // Waits until the program holds SIGTERM back for its event loop: from then on a quit
    // request is served only after the start-up has run to its end.
    [[nodiscard]] bool waitUntilQuitRequestsWait();
    // Sends SIGTERM and returns how long the program took to exit, or -1.
    qint64 terminate();
    // Waits until the program logged a line that contains the text (what earlier runs logged
    // does not count); false after a minute (a bound for a slow machine, not a speed target) or
    // when the program ended first.
    [[nodiscard]] bool waitForLog(const QByteArray& text);

private:
    const QString myLog;
    // How long the log was before this run: an earlier run's lines end there. (A log that is
    // shorter now was moved to the old logs at the start.)
    const qint64 myLogStart;
    QProcess myProcess;
};

// The agent's log file, the lines it holds, and the settings file of the home.
[[nodiscard]] QString agentLog(const ScopedXdgHome& home);
[[nodiscard]] std::vector<std::string> agentLogLines(const ScopedXdgHome& home);
[[nodiscard]] QString settingsFile(const ScopedXdgHome& home);
// Stores a setting as the desktop program would, while the agent is not running; the settings
// file must exist (runAgentOnce makes it).
void storeSetting(const ScopedXdgHome& home, const std::string& key, const std::string& value);
// Turns debug mode on, so that the log also gets the debug entries.
void turnDebugModeOn(const ScopedXdgHome& home);

// Starts the agent, lets its start-up run to the end and quits it; false when any step fails.
[[nodiscard]] bool runAgentOnce(const ScopedXdgHome& home);

// The names of the file's tables, sorted.
[[nodiscard]] std::vector<std::string> tableNames(const QString& file);
// Every row of every table, one text line per row in row order, each line led by its table.
[[nodiscard]] std::vector<std::string> dumpDatabase(const QString& file);
// Runs one statement that changes the file, as another program would.
void execute(const QString& file, const std::string& sql);
// The first two columns of each row of the query, joined by "=".
[[nodiscard]] std::vector<std::string> pairs(const QString& file, const std::string& sql);

} // namespace KestrixTest
