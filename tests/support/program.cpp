/*
 * Runs child processes and waits on conditions for the tests. runProgram blocks until a program
 * ends or its time runs out. runDisabledSuiteInChild reruns this test binary on one disabled suite
 * in a given environment and checks that it passed. waitUntil polls a condition while keeping the
 * Qt event loop running. Script and interpreter paths come from build-time macros.
 */
#include "tests/support/program.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

namespace KestrixTest {

ProgramRun runProgram(const QString& program, const QStringList& arguments,
                      const QProcessEnvironment& environment, std::chrono::milliseconds allowed) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    process.closeWriteChannel();
    ProgramRun run;
    // A program that fails to start or overruns is killed; exitCode is not set here, and errors
    // gets stderr plus Qt's reason.
    if (!process.waitForStarted() || !process.waitForFinished(int(allowed.count()))) {
        process.kill();
        process.waitForFinished();
        run.output = process.readAllStandardOutput();
        run.errors = process.readAllStandardError() + '\n' + process.errorString().toUtf8();
        return run;
    }
    // A crash gives -1 rather than Qt's exit code.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAllStandardOutput();
    run.errors = process.readAllStandardError();
    return run;
}

void runDisabledSuiteInChild(const char* suite, const QProcessEnvironment& environment) {
    // The same executable is run again, so the child's environment decides, for example, which
    // keyring it reaches.
    const ProgramRun child =
        runProgram(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--gtest_also_run_disabled_tests"),
                    QStringLiteral("--gtest_filter=%1.*").arg(QLatin1String(suite))},
                   environment);
    EXPECT_EQ(child.exitCode, 0) << child.output.toStdString() << child.errors.toStdString();
    EXPECT_TRUE(child.output.contains("[  PASSED  ]")) << child.output.toStdString();
    // A filter that matches no test still prints PASSED with 0 tests, so a wrong suite name is
    // caught here.
    EXPECT_FALSE(child.output.contains("[  PASSED  ] 0 tests")) << "no test of " << suite << " ran";
}

QString testServerScript(const QString& name) {
    return QStringLiteral(KESTRIX_SOURCE_DIR "/scripts/testservers/") + name;
}

QString python() {
    return QStringLiteral(KESTRIX_PYTHON);
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds allowed) {
    const QDeadlineTimer deadline(allowed);
    // The condition is checked before the deadline, so a condition already true returns true even
    // when no time is allowed.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // Up to 10 ms of event processing and a 10 ms sleep, so the condition is checked roughly
        // every 20 ms.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    return true;
}

} // namespace KestrixTest
