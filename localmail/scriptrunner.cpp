/*
 * Runs one control script as a child process and turns its result into an answer or an
 * OVAppleScriptException. The constructor checks the name, folder and file with lstat before any
 * run is possible. evaluate builds the arguments, calls run and reads the Run it gets back. run
 * drives a QProcess through a local event loop. The deadline timer, the per-channel output limit
 * and the stop token all end a run through one fail helper, which keeps the first reason and kills
 * the script's process group.
 */
#include "localmail/scriptrunner.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

OVAppleScriptException::OVAppleScriptException(std::string message, int errorNumber)
    : OVException(std::move(message)), myErrorNumber(errorNumber) {
    applyDefaultLevel();
}

std::shared_ptr<OVException> OVAppleScriptException::clone() const {
    return std::make_shared<OVAppleScriptException>(*this);
}

namespace {

// Stays in exitStatus when the script never started or did not exit normally. A killed run
// therefore reports "Script Error #-1".
constexpr int kNoExitStatus = -1;

bool ownedAndWritableByUserOnly(const struct stat& info) {
    // The owner is compared with the real user ID, and neither the group-write nor the other-write
    // bit may be set.
    return info.st_uid == ::getuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool isSafeFolder(const QString& folder) {
    struct stat info {};
    // lstat does not follow symbolic links, so a link reports its own type and fails S_ISDIR here
    // and S_ISREG below.
    return ::lstat(QFile::encodeName(folder).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           ownedAndWritableByUserOnly(info);
}

bool isSafeScript(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode) &&
           (info.st_mode & S_IXUSR) != 0 && ownedAndWritableByUserOnly(info);
}

// A leading '.' rejects ".", ".." and hidden files. A '/' would reach outside the folder, and a
// NUL would cut the path short when it is encoded.
bool isPlainName(const QString& name) {
    return !name.isEmpty() && !name.startsWith(QLatin1Char('.')) &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// Only one final '\n' is removed: "ok\n\n" becomes "ok\n", and "ok\r\n" becomes "ok\r".
std::string withoutFinalLineBreak(QByteArray text) {
    if (text.endsWith('\n'))
        text.chop(1);
    return text.toStdString();
}

} // namespace

struct OVAppleScript::Run {
    int exitStatus = kNoExitStatus;
    QByteArray output;
    QByteArray errors;
    // Why the run did not end by itself; empty when it did.
    std::string failure;
};

OVAppleScript::OVAppleScript(const QString& folder, const QString& name, QString supportFolder,
                             Limits limits)
    : myPath(QDir(QFileInfo(folder).absoluteFilePath()).filePath(name)),
      mySupportFolder(std::move(supportFolder)), myLimits(limits) {
    // The folder is checked by its absolute path. A failed check throws, so no object exists for a
    // script that may not run.
    if (!isPlainName(name) || !isSafeFolder(QFileInfo(folder).absoluteFilePath()) ||
        !isSafeScript(myPath))
        throw OVAppleScriptException(myPath.toStdString() + " is not a valid script file");
}

std::string OVAppleScript::evaluate(std::string_view handler,
                                    const std::vector<std::string>& arguments,
                                    const std::optional<std::string>& secret,
                                    std::stop_token stop) {
    // The handler name goes first, in lower case; "Check" and "check" run the same way.
    QStringList argv{QString::fromUtf8(handler.data(), qsizetype(handler.size())).toLower()};
    for (const std::string& argument : arguments)
        argv.append(QString::fromStdString(argument));
    // With no arguments the script still receives a second, empty argument.
    if (arguments.empty())
        argv.append(QString());

    const Run result = run(argv, secret, std::move(stop));
    if (result.failure.empty() && result.exitStatus == 0)
        return withoutFinalLineBreak(result.output);
    // Worked example: a script killed by the deadline with the default limits gives "Script Error
    // #-1: " followed by the file name and "did not end within 30000 ms and was stopped".
    // Otherwise the reason is standard error.
    const std::string reason =
        result.failure.empty() ? withoutFinalLineBreak(result.errors)
                               : QFileInfo(myPath).fileName().toStdString() + " " + result.failure;
    const OVAppleScriptException error(
        "Script Error #" + std::to_string(result.exitStatus) + ": " + reason, result.exitStatus);
    // A handler that answers true turns the failure into an empty answer; otherwise the exception
    // is thrown.
    if (exceptionHandler && exceptionHandler(error))
        return {};
    throw error;
}

OVAppleScript::Run OVAppleScript::run(const QStringList& arguments,
                                      const std::optional<std::string>& secret,
                                      std::stop_token stop) const {
    // The loop comes first: it gives this thread the event dispatcher the process needs.
    QEventLoop loop;
    QProcess process;
    process.setProgram(myPath);
    process.setArguments(arguments);
    process.setWorkingDirectory(QFileInfo(myPath).absolutePath());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KESTRIX_MAIL_SUPPORT"), mySupportFolder);
    process.setProcessEnvironment(environment);
    // A group of its own, so that a kill reaches whatever the script started.
    process.setChildProcessModifier([] { ::setsid(); });

    Run result;
    // The first reason wins, so a later kill or a second limit does not overwrite it. setsid made
    // the child leader of a group whose ID is its PID, so the negative PID signals that whole
    // group.
    const auto fail = [&](std::string why) {
        if (result.failure.empty())
            result.failure = std::move(why);
        if (const qint64 pid = process.processId(); pid > 0)
            ::kill(-pid_t(pid), SIGKILL);
    };
    // Output and errors have separate buffers, so the limit applies to each channel. The chunk is
    // appended before the check, so a buffer may end up over the limit.
    const auto collect = [&](QByteArray& into, QByteArray more) {
        into += more;
        if (into.size() > myLimits.maxOutput)
            fail("wrote more than " + std::to_string(myLimits.maxOutput) +
                 " bytes and was stopped");
    };
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &loop,
                     [&] { collect(result.output, process.readAllStandardOutput()); });
    QObject::connect(&process, &QProcess::readyReadStandardError, &loop,
                     [&] { collect(result.errors, process.readAllStandardError()); });
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        fail("did not end within " + std::to_string(myLimits.timeout.count()) +
             " ms and was stopped");
    });

    // ReadWrite keeps standard input open for the secret.
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted()) {
        // A start failure returns before the timer runs, with exitStatus still -1.
        result.failure = "could not start: " + process.errorString().toStdString();
        return result;
    }
    if (secret)
        process.write(QByteArray::fromStdString(*secret + "\n"));
    // Closing standard input lets a script that reads it see end of input even without a secret.
    process.closeWriteChannel();
    deadline.start(myLimits.timeout);
    // The stop callback may run on another thread, so it queues fail onto the loop's thread
    // instead of touching the process directly. If the stop was requested before this line, the
    // callback runs at once and the queued call waits for the loop.
    const std::stop_callback onStop(stop, [&loop, &fail] {
        QMetaObject::invokeMethod(
            &loop, [&fail] { fail("was stopped"); }, Qt::QueuedConnection);
    });
    // A process that has already ended would never signal finished again, which would leave the
    // loop waiting.
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    // Whatever is left unread after the loop is collected too and still counts against the limit.
    collect(result.output, process.readAllStandardOutput());
    collect(result.errors, process.readAllStandardError());
    // A killed script ends abnormally, so exitStatus stays -1 and the reason is the one fail
    // recorded.
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitStatus = process.exitCode();
    else if (result.failure.empty())
        result.failure = "ended abnormally";
    return result;
}
