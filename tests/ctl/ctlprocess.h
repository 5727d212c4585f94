// Test support for kestrixctl: the real program run to its end in the test's home (the XDG
// folders the test environment set), and its output read back.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace CtlTest {

struct CtlRun {
    int code = -1; // -1 when it crashed or ran out of time
    QByteArray out;
    QByteArray err;
    qint64 milliseconds = 0;
};

// Runs kestrixctl with the input on its standard input (closed after it). A bound for a slow
// machine, not a speed target.
inline CtlRun ctl(const QStringList& arguments, const QByteArray& input = {},
                  const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                  int allowedMilliseconds = 240000) {
    QProcess process;
    process.setProcessEnvironment(environment);
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral(KESTRIXCTL_PATH), arguments);
    CtlRun run;
    if (!process.waitForStarted())
        return run;
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(allowedMilliseconds))
        process.kill();
    process.waitForFinished();
    run.milliseconds = timer.elapsed();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    if (process.exitStatus() == QProcess::NormalExit)
        run.code = process.exitCode();
    return run;
}

// The JSON objects of the output, one per line; a line that does not parse fails the test.
inline std::vector<QJsonObject> jsonLines(const QByteArray& output) {
    std::vector<QJsonObject> objects;
    for (const QByteArray& line : output.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        EXPECT_TRUE(document.isObject()) << line.toStdString();
        objects.push_back(document.object());
    }
    return objects;
}

inline std::string describe(const CtlRun& run) {
    return "exit " + std::to_string(run.code) + "\nout: " + run.out.toStdString() +
           "\nerr: " + run.err.toStdString();
}

} // namespace CtlTest
