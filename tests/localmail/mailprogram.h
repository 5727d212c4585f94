// Test support for the shipped scripts against the real e-mail programs: a home of the test's own
// (HOME and the XDG folders) with the shipped scripts installed, and the programs run in it.
#pragma once

#include "localmail/mailclientsmodule.h"
#include "tests/support/program.h"
#include "tests/support/testenv.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <chrono>
#include <csignal>
#include <unistd.h>

namespace KestrixTest {

class MailProgramHome {
public:
    MailProgramHome() : mySavedHome(qgetenv("HOME")) {
        qputenv("HOME", QFile::encodeName(myXdg.root()));
        MailClientsModule::MailClientModuleInit(QStringLiteral(KESTRIX_SOURCE_DIR "/dist/Scripts"));
    }
    ~MailProgramHome() { qputenv("HOME", mySavedHome); }
    MailProgramHome(const MailProgramHome&) = delete;
    MailProgramHome& operator=(const MailProgramHome&) = delete;

    [[nodiscard]] QString root() const { return myXdg.root(); }

    static bool installed(const char* program) {
        return !QStandardPaths::findExecutable(QString::fromUtf8(program)).isEmpty();
    }

private:
    ScopedXdgHome myXdg;
    QByteArray mySavedHome;
};

// A program started in the test's home in a process group of its own (a wrapper such as xvfb-run
// and what it starts), ended with SIGTERM to the group (and SIGKILL after a grace time) when the
// test is done with it.
class RunningProgram {
public:
    RunningProgram(const QString& program, const QStringList& arguments) {
        myProcess.setProgram(program);
        myProcess.setArguments(arguments);
        myProcess.setStandardOutputFile(QProcess::nullDevice());
        myProcess.setStandardErrorFile(QProcess::nullDevice());
        myProcess.setChildProcessModifier([] { ::setsid(); });
        myProcess.start();
    }
    ~RunningProgram() { (void)terminate(); }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    [[nodiscard]] bool running() const { return myProcess.state() == QProcess::Running; }
    // SIGTERM, then a wait for the end; true when it ended by itself.
    bool terminate(std::chrono::milliseconds grace = std::chrono::seconds(30)) {
        if (myProcess.state() == QProcess::NotRunning)
            return true;
        const auto group = -pid_t(myProcess.processId());
        ::kill(group, SIGTERM);
        if (myProcess.waitForFinished(int(grace.count())))
            return true;
        ::kill(group, SIGKILL);
        myProcess.waitForFinished();
        return false;
    }

private:
    QProcess myProcess;
};

} // namespace KestrixTest
