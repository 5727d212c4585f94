// The outside reporting program: what it receives, and what happens when it fails, is missing,
// hangs or talks too much, while the main thread goes on answering.
#include "model/messagetypes.h"
#include "model/settings.h"
#include "reporting/externalreporter.h"
#include "tests/reporting/revengefixture.h"
#include "tests/support/logcapture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <optional>

namespace {

std::string contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("<none>");
}

// Whether the process has ended (gone, or a zombie waiting for its new parent), within 5 s.
bool ended(pid_t pid) {
    // Polls every 20 ms for up to 5000 ms, so a process that is slow to exit still counts as
    // ended.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000) {
        const std::string stat = contents(QString("/proc/%1/stat").arg(pid));
        // The state letter follows the last ") ", because the command name inside the parentheses
        // may itself contain ") "; for "123 (sh) Z 1 ..." the character two past the match is 'Z'.
        const std::size_t state = stat.rfind(") ");
        if (stat == "<none>" || (state != std::string::npos && stat[state + 2] == 'Z'))
            return true;
        QThread::msleep(20);
    }
    return false;
}

// A reporting program in a private folder: it keeps its input and its arguments there, then
// runs the given shell lines.
class ReporterScript {
public:
    explicit ReporterScript(const std::string& then = "exit 0") {
        QFile file(path());
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        const std::string folder = myDir.path().toStdString();
        // The script copies its standard input into the file "stdin", and writes $0 and every
        // argument, each followed by "|", into "argv"; a run with no arguments therefore leaves
        // just "<path>|".
        file.write(("#!/bin/sh\ncat > '" + folder + "/stdin'\nprintf '%s|' \"$0\" \"$@\" > '" +
                    folder + "/argv'\n" + then + "\n")
                       .c_str());
        file.close();
        // Only the owner may read, write and run it; without the execute bit the reporter would
        // refuse the script as a program.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    [[nodiscard]] QString path() const { return myDir.filePath("reporter"); }
    [[nodiscard]] QString file(const char* name) const { return myDir.filePath(name); }

private:
    QTemporaryDir myDir;
};

// Runs one report to its end, counting the turns of the event loop meanwhile.
struct ReportRun {
    std::optional<std::string> problem;
    int turns = 0;
    qint64 milliseconds = 0;

    // The 10 ms ticker counts only while processEvents runs, so the value of turns shows whether
    // the loop stayed free during the report.
    void run(ExternalReporter& reporter, const QString& program, const std::string& text) {
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [this] { ++turns; });
        ticker.start(10);
        QElapsedTimer clock;
        clock.start();
        reporter.report(program, text, [this](const std::string& failure) { problem = failure; });
        // The callback is the only thing that ends the wait; if it never runs, the loop gives up
        // after 30 s and problem stays empty.
        while (!problem && clock.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        milliseconds = clock.elapsed();
    }
};

TEST(ExternalReporter, GetsTheMessageOnItsInputAndNothingOnItsCommandLine) {
    ReporterScript script;
    ExternalReporter reporter;
    // The text carries shell substitution syntax, so if any of it were expanded or passed as
    // arguments, the captured files would differ from the message.
    const std::string message("From: x@spam.example\r\n\r\n$(touch /tmp/no) `id` \0\xff\r\n", 44);
    ReportRun run;
    run.run(reporter, script.path(), message);
    ASSERT_TRUE(run.problem.has_value());
    // An empty problem string is how the reporter reports success.
    EXPECT_EQ(*run.problem, "");
    EXPECT_EQ(contents(script.file("stdin")), message);
    // Only the program path and one separator are present, so the message never reached the
    // command line.
    EXPECT_EQ(contents(script.file("argv")), script.path().toStdString() + "|");
}

TEST(ExternalReporter, FailuresAreReportedAndTheLoopKeepsTurning) {
    struct Case {
        const char* name;
        std::string then;
        std::string problem;
        bool runsToTheTimeOut = false;
    };
    const std::vector<Case> cases = {
        {"exit 3", "exit 3", "it ended with the exit code 3"},
        {"hang", "sleep 30 & echo $! > \"$(dirname \"$0\")/child\"; wait", "did not finish", true},
        {"chatter", "head -c 2000000 /dev/zero", "printed more than"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ReporterScript script(test.then);
        ExternalReporter reporter(std::chrono::milliseconds(1500));
        ReportRun run;
        run.run(reporter, script.path(), "message\r\n");
        ASSERT_TRUE(run.problem.has_value());
        EXPECT_NE(run.problem->find(test.problem), std::string::npos) << *run.problem;
        // While the program runs to its time-out, the loop goes on turning. A loop blocked until
        // the end would see one late tick at most; the count does not depend on the machine's load.
        if (test.runsToTheTimeOut) {
            // At one tick per 10 ms, a 1500 ms run lets many ticks through, while a loop blocked
            // until the end would fire one late tick at most.
            EXPECT_GE(run.turns, 2);
        }
        // What the program started goes with it.
        const std::string child = contents(script.file("child"));
        if (child != "<none>") {
            // Only the hang case writes "child"; its background sleep must also be gone or a
            // zombie within 5 s.
            EXPECT_TRUE(ended(std::stoi(child))) << "the program's child survived";
        }
    }
}

TEST(ExternalReporter, ProgramMustBeAnAbsolutePathToAProgram) {
    QTemporaryDir dir;
    QFile plain(dir.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    for (const QString& program :
         {QString(), QString("sh"), dir.filePath("missing"), dir.path(), dir.filePath("plain")}) {
        SCOPED_TRACE(program.toStdString());
        EXPECT_NE(ExternalReporter::programProblem(program), "");
        ExternalReporter reporter;
        ReportRun run;
        run.run(reporter, program, "text");
        ASSERT_TRUE(run.problem.has_value());
        EXPECT_NE(*run.problem, "");
    }
    // An absolute path to an executable passes the check with an empty problem.
    EXPECT_EQ(ExternalReporter::programProblem("/bin/sh"), "");
}

class ExternalReportTest : public KestrixTest::RevengeFixture {};

TEST_F(ExternalReportTest, SucceedingProgramReportsTheSpam) {
    ReporterScript script;
    // The reporter reads its program path from the settings, so the setting must be in place
    // before the revenge run.
    CoreModels::SettingsModel()->setValue(SettingsKeys::ExternalReporter,
                                          script.path().toStdString());
    enable(RevengePrograms::kExternalReporter);
    const std::int64_t spam = addSpam();
    processing().takeRevengeOn(std::to_string(spam), false);
    runQueues();
    // The program's input is the spam's complete RFC 822 text.
    EXPECT_EQ(contents(script.file("stdin")), message(spam)->RFC822());
    EXPECT_EQ(status(spam), MessageTypes::Reported);
}

TEST_F(ExternalReportTest, FailingOrMissingProgramKeepsTheStatusWithOneWarningPerRun) {
    ReporterScript failing("exit 1");
    enable(RevengePrograms::kExternalReporter);
    const std::int64_t first = addSpam();
    const std::int64_t second = addSpam();
    // The failing script, a path that does not exist and an empty setting are each run against
    // both messages.
    for (const QString& program : {failing.path(), failing.file("missing"), QString()}) {
        SCOPED_TRACE(program.toStdString());
        CoreModels::SettingsModel()->setValue(SettingsKeys::ExternalReporter,
                                              program.toStdString());
        KestrixTest::LogCapture log;
        processing().takeRevengeOn(std::to_string(first) + " " + std::to_string(second), false);
        runQueues();
        // Although two messages are handled, each run logs one warning, and neither message's
        // status moves away from DefiniteSpam.
        EXPECT_EQ(log.count("external reporter"), 1);
        EXPECT_EQ(status(first), MessageTypes::DefiniteSpam);
        EXPECT_EQ(status(second), MessageTypes::DefiniteSpam);
    }
}

} // namespace
