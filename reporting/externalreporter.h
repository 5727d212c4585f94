// Reporting layer: the outside program that reports spam to a service of its own (the setting
// "ExternalReporter", an absolute path). It is started without a shell and with no arguments,
// gets the spam's whole text on its standard input, and has reported it when it exits with 0.
// It runs in a process group of its own: at the time-out the whole group is killed, so that
// nothing it started is left behind. What it prints is read and dropped beyond a bound; more
// than that fails the report.
//
// Reports run one at a time on the main thread's event loop, which never waits for them.
#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

class ExternalReporter : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kTimeout = std::chrono::seconds(60);
    static constexpr qint64 kMaximumOutput = 1024 * 1024;

    // The outcome of one report: empty problem when it succeeded.
    using Done = std::function<void(const std::string& problem)>;

    explicit ExternalReporter(std::chrono::milliseconds timeout = kTimeout,
                              QObject* parent = nullptr);
    ~ExternalReporter() override;
    ExternalReporter(const ExternalReporter&) = delete;
    ExternalReporter& operator=(const ExternalReporter&) = delete;

    // Queues a report of the text by the program; done is called on this thread once it ended.
    void report(QString program, std::string text, Done done);
    // Why the path cannot be run; empty when it can.
    [[nodiscard]] static std::string programProblem(const QString& program);
    // Reports queued or running.
    [[nodiscard]] std::size_t pending() const { return myJobs.size(); }

private:
    struct Job {
        QString program;
        std::string text;
        Done done;
    };

    void startNext();
    void readOutput();
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void onError(QProcess::ProcessError error);
    void killGroup();
    void finish(const std::string& problem);

    std::chrono::milliseconds myTimeout;
    std::deque<Job> myJobs; // the front one runs
    std::unique_ptr<QProcess> myProcess;
    QTimer myTimer;
    qint64 myOutput = 0;
    std::string myFailure; // set when the report failed before the program ended
};
