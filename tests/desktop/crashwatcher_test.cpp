// How the last run ended and a second copy, with real kestrix processes where the outside shows
// it (the tracking file, the log file, the crash log and its archive, the exit code) and the
// program in this process where the user's view shows it (presented or only logged, the
// second-copy alert and its two answers).
#include "core/folders.h"
#include "desktop/crashwatcher.h"
#include "desktop/errorwindow.h"
#include "desktop/errorwindowpopper.h"
#include "desktop/mainwindow.h"
#include "model/clientagentmodels.h"
#include "tests/support/desktopfixture.h"
#include "tests/support/logcapture.h"
#include "tests/support/realagent.h"

#include <QDateTime>
#include <QProcess>

#include <memory>

namespace {

using KestrixTest::DesktopTest;
using KestrixTest::readFile;
using KestrixTest::waitFor;
using KestrixTest::writeFile;

const QString kDesktop = QStringLiteral(KESTRIX_DESKTOP_PATH);
const QString kAgent = QStringLiteral(KESTRIX_AGENT_PATH);
constexpr int kStart = 60000; // a bound for a slow, busy machine, not a speed target
const QByteArray kBadQuit = "Kestrix was not quit properly the last time it was run.";
const QByteArray kCrash = "It looks like Kestrix crashed the last time it was run.";

class CrashWatcherTest : public DesktopTest {
protected:
    void TearDown() override {
        // A copy that quits quits its agent too; one killed at once might leave an agent that
        // has not taken its lock yet, where killTestAgent would not find it.
        for (const auto& process : myProcesses) {
            if (process->state() != QProcess::NotRunning && !quit(*process))
                kill9(*process);
        }
        OVLog::setQuitHandler(nullptr);
        DesktopTest::TearDown();
        EXPECT_TRUE(KestrixTest::killTestAgent(kAgent, myHome.config()));
    }
    static QString tracking() {
        return ClientAgentModels::prefFolder() + QStringLiteral("/Kestrix Crash Watcher.ovlock");
    }
    static QString crashLog() {
        return OVFolders::logsFolder() + QStringLiteral("/CrashReporter/Kestrix.crash.log");
    }
    static QString archive() {
        return OVFolders::logsFolder() + QStringLiteral("/CrashReporter/Kestrix.archive.crash.log");
    }
    // Newer than any tracking file written now, whatever the file system's clock resolution.
    // The time can only be set on an open file.
    static void dateAMinuteAhead(const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(60),
                                     QFileDevice::FileModificationTime));
    }
    static QByteArray desktopLog() {
        return readFile(OVFolders::logsFolder() + QStringLiteral("/Kestrix Desktop.log"));
    }
    // A kestrix process, started and ready: it wrote its "ready" line once more.
    QProcess& startKestrix() {
        const qsizetype readyBefore =
            desktopLog().count("Kestrix Client v. " KESTRIX_VERSION " ready.");
        auto& process = *myProcesses.emplace_back(std::make_unique<QProcess>());
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(kDesktop, {});
        EXPECT_TRUE(process.waitForStarted());
        EXPECT_TRUE(waitFor(
            [&] {
                return desktopLog().count("Kestrix Client v. " KESTRIX_VERSION " ready.") >
                       readyBefore;
            },
            kStart));
        return process;
    }
    // Quits it as the system's quit request does; true when it ended with exit code 0.
    static bool quit(QProcess& process) {
        process.terminate();
        return process.waitForFinished(kStart) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }
    static void kill9(QProcess& process) {
        process.kill();
        process.waitForFinished(5000);
    }

    std::vector<std::unique_ptr<QProcess>> myProcesses;
};

TEST_F(CrashWatcherTest, ACleanRunMakesTheTrackingFileAndDeletesIt) {
    QProcess& kestrix = startKestrix();
    EXPECT_TRUE(QFile::exists(tracking()));
    EXPECT_TRUE(quit(kestrix));
    EXPECT_FALSE(QFile::exists(tracking()));
    startKestrix();
    EXPECT_FALSE(desktopLog().contains(kBadQuit));
}

// A killed run leaves the tracking file; the next start logs the bad quit, and deletes the file
// at its own end.
TEST_F(CrashWatcherTest, AfterAKillTheNextStartLogsABadQuit) {
    kill9(startKestrix());
    EXPECT_TRUE(QFile::exists(tracking()));
    EXPECT_FALSE(desktopLog().contains(kBadQuit));
    QProcess& next = startKestrix();
    EXPECT_TRUE(desktopLog().contains(kBadQuit));
    EXPECT_TRUE(quit(next));
    EXPECT_FALSE(QFile::exists(tracking()));
}

// A crash log newer than the tracking file: appended to the archive, deleted, reported.
TEST_F(CrashWatcherTest, ANewerCrashLogIsArchivedDeletedAndReported) {
    kill9(startKestrix());
    writeFile(archive(), "an earlier crash\n");
    writeFile(crashLog(), "Thread 0 crashed\nin frame 1");
    dateAMinuteAhead(crashLog());
    startKestrix();
    EXPECT_FALSE(QFile::exists(crashLog()));
    EXPECT_EQ(readFile(archive()), "an earlier crash\nThread 0 crashed\nin frame 1\n");
    EXPECT_TRUE(desktopLog().contains(kCrash));
    EXPECT_FALSE(desktopLog().contains(kBadQuit));
}

// What the user sees: a crash is presented with the request to report it, a bad quit only
// logged at level 3.
TEST_F(CrashWatcherTest, ACrashIsPresentedAndABadQuitOnlyLogged) {
    for (const bool crashed : {false, true}) {
        SCOPED_TRACE(crashed ? "crashed" : "bad quit");
        writeFile(tracking(), "");
        if (crashed) {
            writeFile(crashLog(), "crash text");
            dateAMinuteAhead(crashLog());
            myErrors.expect(QString::fromLatin1(kCrash));
        }
        KestrixTest::LogCapture log;
        log.clear(); // what the log remembers from before
        const qsizetype before = OVErrorWindowPopper::shown().size();
        DesktopSetup setup = testSetup();
        setup.bugReportAddress = QStringLiteral("bugs@example.org");
        startApp(setup);
        QCoreApplication::processEvents();
        const QByteArray expected = crashed ? kCrash : kBadQuit;
        const auto lines = log.lines();
        const auto entry = std::find_if(lines.begin(), lines.end(), [&](const auto& line) {
            return line.message.starts_with(expected.toStdString());
        });
        ASSERT_NE(entry, lines.end());
        EXPECT_EQ(entry->level, OVException::Warning);
        EXPECT_EQ(OVErrorWindowPopper::shown().size() - before, crashed ? 1 : 0);
        if (crashed) {
            const QWidget* report =
                myApp->errorWindow().findChild<QWidget*>(QStringLiteral("reportButton"));
            EXPECT_TRUE(report->isVisible());
        }
        closeApp();
    }
}

// A second copy asks; "Quit This Copy" quits it and leaves the running copy's tracking file.
TEST_F(CrashWatcherTest, ASecondCopyQuitsWhenTheUserSaysSo) {
    QProcess& first = startKestrix();
    bool quitting = false;
    OVLog::setQuitHandler([&] { quitting = true; });
    {
        KestrixTest::DialogAnswer answer(QStringLiteral("It looks like you have opened a second "
                                                        "copy of Kestrix."),
                                         QStringLiteral("Quit This Copy"));
        myApp = std::make_unique<App>(testSetup());
        myApp->open();
        EXPECT_TRUE(answer.text().contains(QLatin1String("Running two copies of Kestrix can "
                                                         "cause problems.")));
    }
    EXPECT_TRUE(quitting);
    EXPECT_FALSE(myApp->hasMainWindow());
    closeApp();
    EXPECT_TRUE(QFile::exists(tracking()));
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(quit(first));
    EXPECT_FALSE(QFile::exists(tracking()));
}

// "Let Me Into This Copy" runs on and deletes the tracking file, so the next start after both
// copies ended reports nothing.
TEST_F(CrashWatcherTest, ASecondCopyLetInRunsOn) {
    auto firstCopy = std::make_unique<KestrixCrashWatcher>();
    ASSERT_TRUE(QFile::exists(tracking()));
    {
        KestrixTest::DialogAnswer answer(QStringLiteral("second copy"),
                                         QStringLiteral("Let Me Into This Copy"));
        startApp();
    }
    EXPECT_TRUE(myApp->mainWindow().isVisible());
    EXPECT_FALSE(QFile::exists(tracking()));
    closeApp();
    firstCopy.reset();
    KestrixTest::LogCapture log;
    log.clear(); // what the log remembers from before
    startApp();
    EXPECT_EQ(log.count(kBadQuit.toStdString()), 0);
    EXPECT_EQ(log.count(kCrash.toStdString()), 0);
}

} // namespace
