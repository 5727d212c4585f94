/*
 * Starts a Python test server and learns its port from the first line it prints, then gives access
 * to the log file it writes in its temporary folder. start blocks until that line comes, the
 * process ends, or 20 s pass; in every other case the port stays 0 and the report says why.
 */
#include "tests/support/serverprocess.h"

#include "tests/support/program.h"
#include "tests/support/testenv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace KestrixTest {

void ServerProcess::start(const QString& script, const QStringList& arguments) {
    myProcess.start(python(), QStringList{testServerScript(script)} + arguments +
                                  QStringList{QStringLiteral("--log"),
                                              myFolder.filePath(QStringLiteral("log"))});
    const QByteArray prefix = "listening on ";
    QDeadlineTimer deadline(20000);
    // Looping is needed because data may arrive without a full line yet; the loop also stops as
    // soon as the process has ended.
    while (!myProcess.canReadLine() && myProcess.state() != QProcess::NotRunning &&
           !deadline.hasExpired())
        myProcess.waitForReadyRead(int(deadline.remainingTime()));
    const QByteArray line = myProcess.readLine().trimmed();
    // For example, "listening on 40123" gives port 40123, while a line without the prefix or
    // without a number leaves myPort at 0.
    if (line.startsWith(prefix))
        myPort = quint16(line.mid(prefix.size()).toUInt());
    if (myPort == 0) {
        myReport = QStringLiteral("%1 did not start (%2): %3%4")
                       .arg(script, myProcess.errorString(), QString::fromUtf8(line),
                            QString::fromUtf8(myProcess.readAllStandardError()));
    }
}

ServerProcess::~ServerProcess() {
    myProcess.terminate();
    if (!myProcess.waitForFinished(5000)) {
        myProcess.kill();
        myProcess.waitForFinished();
    }
}

QByteArray ServerProcess::log() const {
    return readFile(myFolder.filePath(QStringLiteral("log")));
}

bool ServerProcess::waitForLog(const QByteArray& text, std::chrono::milliseconds allowed) const {
    const QDeadlineTimer deadline(allowed);
    // Rereads the whole log file on each round; processing events lets the test's own Qt objects
    // keep working, and the short sleep keeps the loop from spinning.
    while (!log().contains(text)) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    return true;
}

} // namespace KestrixTest
