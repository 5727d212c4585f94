// Test support: running a helper program (a start script, a client) to its end.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>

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

// A script of scripts/testservers in the source tree.
[[nodiscard]] QString testServerScript(const QString& name);
// The Python 3 interpreter for the helper scripts written in Python.
[[nodiscard]] QString python();

} // namespace KestrixTest
