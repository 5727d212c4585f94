#include "tests/support/program.h"

#include <QProcess>

namespace KestrixTest {

ProgramRun runProgram(const QString& program, const QStringList& arguments,
                      const QProcessEnvironment& environment, std::chrono::milliseconds allowed) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    process.closeWriteChannel();
    ProgramRun run;
    if (!process.waitForStarted() || !process.waitForFinished(int(allowed.count()))) {
        process.kill();
        process.waitForFinished();
        run.output = process.readAllStandardOutput();
        run.errors = process.readAllStandardError() + '\n' + process.errorString().toUtf8();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAllStandardOutput();
    run.errors = process.readAllStandardError();
    return run;
}

QString testServerScript(const QString& name) {
    return QStringLiteral(KESTRIX_SOURCE_DIR "/scripts/testservers/") + name;
}

QString python() {
    return QStringLiteral(KESTRIX_PYTHON);
}

} // namespace KestrixTest
