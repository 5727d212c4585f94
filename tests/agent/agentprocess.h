// Test support for the agent's tests: the real kestrix-agent program run on the test's own
// folders, and SQLite files read from outside through SQLite's C API.
#pragma once

#include "tests/support/testenv.h"

#include <QProcess>
#include <QString>

#include <string>
#include <vector>

namespace KestrixTest {

class AgentProcess {
public:
    explicit AgentProcess(const ScopedXdgHome& home);
    ~AgentProcess();
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    QProcess& process() { return myProcess; }

    // Waits until the program holds SIGTERM back for its event loop: from then on a quit
    // request is served only after the start-up has run to its end.
    [[nodiscard]] bool waitUntilQuitRequestsWait();
    // Sends SIGTERM and returns how long the program took to exit, or -1.
    qint64 terminate();

private:
    QProcess myProcess;
};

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
