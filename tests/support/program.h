// Test support: running a helper program (a start script, a client) to its end.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

namespace KestrixTest {

struct ProgramRun {
    int exitCode = -1; // -1 when the program crashed, could not start or ran out of time
    QByteArray output; // standard output
    QByteArray errors; // standard error, or why the program did not run to its end
};

// Runs a program to its end in the given environment; one that takes longer than the time
// allowed is killed.
[[nodiscard]] ProgramRun
runProgram(const QString& program, const QStringList& arguments,
           const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
           std::chrono::milliseconds allowed = std::chrono::minutes(2));

// Runs the test program's own disabled suite (its tests that must run in a process of their own,
// e.g. with another environment) in a child process, and fails the calling test unless the child
// exits 0 having passed every one of them.
void runDisabledSuiteInChild(const char* suite, const QProcessEnvironment& environment);

// A script of scripts/testservers in the source tree.
[[nodiscard]] QString testServerScript(const QString& name);
// The Python 3 interpreter for the helper scripts written in Python.
[[nodiscard]] QString python();

// Runs the event loop until the condition holds; false if it does not in the time allowed.
[[nodiscard]] bool waitUntil(const std::function<bool()>& condition,
                             std::chrono::milliseconds allowed = std::chrono::seconds(10));

} // namespace KestrixTest
