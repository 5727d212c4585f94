/*
 * Runs the test SMTP server through the smtp.sh script in a temporary folder of its own. The
 * constructor starts it with an environment built from the flags and reads the ports it chose from
 * a "ports" file; the destructor stops it. The accessors read what the server left in that folder:
 * stored messages as .json/.eml pairs, and its log, from which the AUTH attempts are taken. Each
 * instance has its own folder, so servers in one process see only their own messages and logs.
 */
#include "tests/reporting/smtpserver.h"

#include "tests/support/program.h"
#include "tests/support/testca.h"
#include "tests/support/testenv.h"

#include <QDir>
#include <QJsonDocument>
#include <QProcessEnvironment>

namespace KestrixTest {

namespace {

QProcessEnvironment serverEnvironment(const QStringList& flags) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Port 0 for both listeners lets the server pick free ports, which readPorts then learns.
    environment.insert(QStringLiteral("SMTP_PORT"), QStringLiteral("0"));
    environment.insert(QStringLiteral("SMTPS_PORT"), QStringLiteral("0"));
    // One account, given as "user:password" from the class constants.
    environment.insert(QStringLiteral("SMTP_USERS"),
                       QStringLiteral("%1:%2").arg(QLatin1String(TestSmtpServer::kUser),
                                                   QLatin1String(TestSmtpServer::kPassword)));
    environment.insert(QStringLiteral("SMTP_FLAGS"), flags.join(QLatin1Char(' ')));
    environment.insert(QStringLiteral("TLS_DIR"), testCaFolder());
    return environment;
}

} // namespace

TestSmtpServer::TestSmtpServer(const QStringList& flags) {
    // Without a folder the script has nowhere to work; running stays false, and the report says
    // why.
    if (!myDir.isValid()) {
        myReport = QStringLiteral("no temporary folder: ") + myDir.errorString();
        return;
    }
    myRunning = script(QStringLiteral("start"), serverEnvironment(flags), myReport);
    if (myRunning)
        readPorts();
}

TestSmtpServer::~TestSmtpServer() {
    QString ignored;
    // Stop runs whenever the folder exists, even after a failed start, and its output is
    // discarded.
    if (myDir.isValid())
        (void)script(QStringLiteral("stop"), QProcessEnvironment::systemEnvironment(), ignored);
}

bool TestSmtpServer::script(const QString& command, const QProcessEnvironment& environment,
                            QString& output) const {
    const ProgramRun run =
        runProgram(testServerScript(QStringLiteral("smtp.sh")), {command, myDir.path()},
                   environment, std::chrono::minutes(1));
    // Standard output and then standard error, together, become the report.
    output = QString::fromUtf8(run.output + run.errors);
    return run.exitCode == 0;
}

void TestSmtpServer::readPorts() {
    // Lines look like "smtp=2525"; mid(5) skips "smtp=", and a value that is not a number becomes
    // 0 through toInt.
    const QList<QByteArray> lines = readFile(myDir.filePath(QStringLiteral("ports"))).split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith("smtp="))
            myPort = line.mid(5).toInt();
        else if (line.startsWith("smtps="))
            myTlsPort = line.mid(6).toInt();
    }
    // Both ports are needed; a missing or zero port turns running off even though the script
    // succeeded.
    myRunning = myPort > 0 && myTlsPort > 0;
    if (!myRunning)
        myReport += QStringLiteral("\nthe ports file names no ports");
}

QString TestSmtpServer::caFile() const {
    return testCaCertificate();
}

std::vector<StoredSmtpMessage> TestSmtpServer::messages() const {
    const QDir folder(myDir.filePath(QStringLiteral("messages")));
    std::vector<StoredSmtpMessage> stored;
    const QStringList envelopes =
        folder.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString& name : envelopes) {
        // chopped(5) strips ".json", giving the base name shared with the message's .eml file.
        const QString base = folder.filePath(name.chopped(5));
        stored.push_back(
            {readFile(base + QStringLiteral(".eml")),
             QJsonDocument::fromJson(readFile(base + QStringLiteral(".json"))).object()});
    }
    return stored;
}

QStringList TestSmtpServer::authAttempts() const {
    QStringList attempts;
    const QList<QByteArray> lines = log().split('\n');
    for (const QByteArray& line : lines) {
        // Only lines that start with "auth " are AUTH attempts; the rest of the log is skipped.
        if (line.startsWith("auth "))
            attempts << QString::fromUtf8(line);
    }
    return attempts;
}

QByteArray TestSmtpServer::log() const {
    return readFile(myDir.filePath(QStringLiteral("smtp.log")));
}

} // namespace KestrixTest
