// Reporting layer: the outside reporting program.
#include "reporting/externalreporter.h"

#include <QFileInfo>
#include <csignal>
#include <unistd.h>

// The timeout handler records its reason before killing, so onFinished reports the time-out rather
// than a crash; 60000 ms reads "within 60 seconds".
ExternalReporter::ExternalReporter(std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent), myTimeout(timeout) {
    myTimer.setSingleShot(true);
    connect(&myTimer, &QTimer::timeout, this, [this] {
        myFailure =
            "it did not finish within " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(myTimeout).count()) +
            " seconds and was stopped";
        killGroup();
    });
}

// Disconnecting first keeps the dying process's signals from reaching this object while it is
// destroyed; the group is then killed and waited for up to one second.
ExternalReporter::~ExternalReporter() {
    if (myProcess) {
        myProcess->disconnect(this);
        killGroup();
        myProcess->waitForFinished(1000);
    }
}

// The checks run in order and the first failure is named; an empty string means the path can be
// run.
std::string ExternalReporter::programProblem(const QString& program) {
    if (program.isEmpty())
        return "no reporting program is set";
    const QFileInfo info(program);
    if (!info.isAbsolute())
        return "the reporting program \"" + program.toStdString() + "\" is not an absolute path";
    if (!info.exists())
        return "the reporting program \"" + program.toStdString() + "\" does not exist";
    if (!info.isFile() || !info.isExecutable())
        return "the reporting program \"" + program.toStdString() + "\" is not a program";
    return {};
}

void ExternalReporter::report(QString program, std::string text, Done done) {
    myJobs.push_back({std::move(program), std::move(text), std::move(done)});
    startNext();
}

void ExternalReporter::startNext() {
    // Only one process runs at a time; a job whose program fails the check finishes at once and
    // the loop goes on, so a bad path does not stall the queue.
    while (!myProcess && !myJobs.empty()) {
        Job& job = myJobs.front();
        if (const std::string problem = programProblem(job.program); !problem.empty()) {
            finish(problem);
            continue;
        }
        myOutput = 0;
        myFailure.clear();
        myProcess = std::make_unique<QProcess>();
        myProcess->setProgram(job.program);
        myProcess->setArguments({});
        myProcess->setProcessChannelMode(QProcess::MergedChannels);
        // A group of its own, so that the time-out reaches whatever it started.
        myProcess->setChildProcessModifier([] { ::setpgid(0, 0); });
        connect(myProcess.get(), &QProcess::readyReadStandardOutput, this,
                &ExternalReporter::readOutput);
        connect(myProcess.get(), &QProcess::finished, this, &ExternalReporter::onFinished);
        connect(myProcess.get(), &QProcess::errorOccurred, this, &ExternalReporter::onError);
        // The text is moved out before start, because a start that fails at once calls finish,
        // which pops the job and leaves `job` dangling.
        const std::string input = std::move(job.text);
        const QProcess* started = myProcess.get();
        myTimer.start(myTimeout);
        myProcess->start(QIODevice::ReadWrite);
        // A start that failed at once has finished the job already.
        if (myProcess.get() == started) {
            myProcess->write(input.data(), static_cast<qint64>(input.size()));
            myProcess->closeWriteChannel();
        }
    }
}

void ExternalReporter::readOutput() {
    // Output is counted and thrown away; only the first time the bound is passed sets the reason
    // and kills the group.
    myOutput += myProcess->readAllStandardOutput().size();
    if (myOutput > kMaximumOutput && myFailure.empty()) {
        myFailure = "it printed more than " + std::to_string(kMaximumOutput) + " bytes";
        killGroup();
    }
}

void ExternalReporter::onError(QProcess::ProcessError error) {
    // A failed start emits no finished signal, so the job is finished here and the queue moves on;
    // Crashed and Timedout are left to onFinished.
    if (error == QProcess::FailedToStart) {
        finish("it could not be started: " + myProcess->errorString().toStdString());
        return startNext();
    }
    if (error == QProcess::Crashed || error == QProcess::Timedout)
        return;
    // A program that does not read its input closes the pipe early: only its exit counts.
}

void ExternalReporter::onFinished(int exitCode, QProcess::ExitStatus status) {
    // A reason recorded earlier wins, so a process killed for time-out or output reports that
    // instead of "it crashed".
    if (!myFailure.empty())
        finish(myFailure);
    else if (status != QProcess::NormalExit)
        finish("it crashed");
    else if (exitCode != 0)
        finish("it ended with the exit code " + std::to_string(exitCode));
    else
        finish({});
    startNext();
}

void ExternalReporter::killGroup() {
    if (!myProcess)
        return;
    const qint64 pid = myProcess->processId();
    // Before the child has made its group, only the child itself can be reached.
    if (pid <= 0 || ::kill(-static_cast<pid_t>(pid), SIGKILL) != 0)
        myProcess->kill();
}

void ExternalReporter::finish(const std::string& problem) {
    myTimer.stop();
    if (myProcess) {
        myProcess->disconnect(this);
        // Released and deleted later because finish may run inside one of the process's own
        // signals; disconnecting first drops any later signals.
        myProcess.release()->deleteLater();
    }
    Job job = std::move(myJobs.front());
    // The job leaves the queue before done runs, so pending no longer counts it and done may queue
    // a new report.
    myJobs.pop_front();
    if (job.done)
        job.done(problem);
}
