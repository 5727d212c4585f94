// The error window and what feeds it: which log entries open it, its titles and back and
// forward buttons, the 255-character cut, the Report button and its mail, the beep at most once
// in 5 seconds, the background alert, skipping a message and resetting the skip list; the log
// window's levels and its length.
#include "desktop/erroroptions.h"
#include "desktop/errorskiplist.h"
#include "desktop/errorwindow.h"
#include "desktop/errorwindowpopper.h"
#include "desktop/logwindow.h"
#include "desktop/windowhider.h"
#include "tests/support/desktopfixture.h"
#include "tests/support/keyboardcheck.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBlock>
#include <QUrlQuery>

namespace {

using KestrixTest::DesktopTest;
using KestrixTest::waitFor;

// start() hands the app the bug-report address, a beep that only counts, and a frontmost check
// that reads myFrontmost. Tests steer these by changing the fields before start or, for
// myFrontmost, at any time.
class ErrorWindowTest : public DesktopTest {
protected:
    App& start() {
        DesktopSetup setup = testSetup();
        setup.bugReportAddress = myAddress;
        setup.beep = [this] { ++myBeeps; };
        setup.frontmost = [this] { return myFrontmost; };
        return startApp(setup);
    }
    OVErrorWindow& window() { return myApp->errorWindow(); }
    // Logs the entry and lets it reach the window.
    void log(const std::string& message, int level) {
        // The expected text is cut as the window cuts it, so a long message still matches what the
        // fixture's error check records.
        myErrors.expect(QString::fromStdString(message).left(OVErrorWindow::kMaximumText));
        OVLog::AddLogEntry(message, level);
        QCoreApplication::processEvents();
    }
    // Goes through OVException::handle rather than AddLogEntry so the report flag reaches the
    // window. Debug info is suppressed so the text stays the bare message.
    void logError(const std::string& message, int level, bool report) {
        myErrors.expect(QString::fromStdString(message).left(OVErrorWindow::kMaximumText));
        OVException error(message);
        error.setLevel(level);
        error.setReport(report);
        error.setSuppressDebugInfo(true);
        error.handle();
        QCoreApplication::processEvents();
    }
    // Finds a child of the error window by object name; the result is null if none has that name.
    template <typename T> T* child(const char* name) {
        return window().findChild<T*>(QLatin1String(name));
    }
    QString text() { return child<QLabel>("text")->text(); }

    QString myAddress;
    int myBeeps = 0;
    bool myFrontmost = true;
};

// "ErrorWindowLevel" (0 or absent = 3) × entry level × debug mode × skipped.
TEST_F(ErrorWindowTest, WhichEntriesOpenTheWindow) {
    start();
    // Read by row: with setting 3 a level-3 entry shows and a level-2 one does not, and setting 4
    // needs level 4. Levels 5 and 6 show only in debug mode. A skipped message never shows, even
    // in debug mode.
    const struct {
        int setting;
        int level;
        bool debug;
        bool skipped;
        bool shown;
    } cases[] = {
        {0, 3, false, false, true}, {3, 3, false, false, true},  {4, 3, false, false, false},
        {4, 4, false, false, true}, {3, 2, false, false, false}, {3, 5, false, false, false},
        {3, 5, true, false, true},  {4, 6, true, false, true},   {3, 6, false, false, false},
        {3, 4, false, true, false}, {3, 3, true, true, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets its own message, so one case's skip-list entry cannot affect the next.
        const std::string message = "Entry " + std::to_string(++n);
        SCOPED_TRACE(message);
        myApp->errorPopper().setWindowLevel(c.setting);
        OVDesktopApp::setDisplayPref("debugMode", c.debug);
        ErrorSkipList::setSkipped(message, c.skipped);
        const qsizetype before = OVErrorWindowPopper::shown().size();
        log(message, c.level);
        EXPECT_EQ(OVErrorWindowPopper::shown().size() - before, c.shown ? 1 : 0);
        // The stored setting reads back as set, 0 included: showing or not showing an entry does
        // not rewrite it.
        EXPECT_EQ(OVDesktopApp::displayPref("ErrorWindowLevel").toInt(), c.setting);
        if (c.shown) {
            EXPECT_EQ(text(), QString::fromStdString(message));
        }
    }
}

TEST_F(ErrorWindowTest, TitlesAndBackAndForwardFollowTheErrors) {
    start();
    log("The only one", OVException::Error);
    EXPECT_TRUE(window().isVisible());
    // A single error gets the plain title and no back or forward buttons.
    EXPECT_EQ(window().windowTitle(), "Kestrix Error");
    EXPECT_FALSE(child<QPushButton>("back")->isVisible());
    EXPECT_FALSE(child<QPushButton>("forward")->isVisible());
    EXPECT_EQ(child<QLabel>("icon")->property("kind").toString(), "error");

    log("A warning", OVException::Warning);
    log("The third", OVException::Error);
    // With several entries the title is "Kestrix <kind> N of M", and the kind follows the level of
    // the entry shown.
    EXPECT_EQ(window().windowTitle(), "Kestrix Error 3 of 3");
    EXPECT_TRUE(child<QPushButton>("back")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("forward")->isEnabled());
    child<QPushButton>("back")->click();
    EXPECT_EQ(window().windowTitle(), "Kestrix Warning 2 of 3");
    EXPECT_EQ(text(), "A warning");
    EXPECT_EQ(child<QLabel>("icon")->property("kind").toString(), "warning");
    EXPECT_TRUE(child<QPushButton>("back")->isEnabled());
    EXPECT_TRUE(child<QPushButton>("forward")->isEnabled());
    EXPECT_TRUE(KestrixTest::checkKeyboardAndScaling(window()));
    child<QPushButton>("back")->click();
    EXPECT_FALSE(child<QPushButton>("back")->isEnabled());
    EXPECT_EQ(text(), "The only one");

    // Closing forgets them.
    window().close();
    // After closing, the next entry starts a new list of one, so the title carries no count again.
    log("After closing", OVException::Error);
    EXPECT_EQ(window().windowTitle(), "Kestrix Error");
}

TEST_F(ErrorWindowTest, ALongMessageIsCutTo255Characters) {
    start();
    // 250 a's followed by 50 b's: a cut at 255 keeps every a and the first five b's.
    const std::string message = std::string(250, 'a') + std::string(50, 'b');
    log(message, OVException::Error);
    EXPECT_EQ(text(), QString::fromStdString(message.substr(0, 255)));
}

// Report only with a bug-report address, and only for entries to be reported; it opens a new
// mail with the message and the log of its time.
TEST_F(ErrorWindowTest, ReportOpensAMailOnlyWithAnAddress) {
    // One pass without an address and one with; a new app is started for each.
    for (const QString& address : {QString(), QStringLiteral("bugs@example.org")}) {
        SCOPED_TRACE(address.toStdString());
        myAddress = address;
        start();
        // A Status entry logged before the error, so the mail's recent activity has something
        // earlier to show.
        OVLog::AddLogEntry("What came before", OVException::Status);
        logError("Something broke & badly", OVException::Warning, true);
        const bool offered = !address.isEmpty();
        EXPECT_EQ(child<QPushButton>("reportButton")->isVisible(), offered);
        EXPECT_EQ(text().contains(QLatin1String("Please report this error")), offered);
        if (offered) {
            child<QPushButton>("reportButton")->click();
            ASSERT_EQ(myUrls.urls().size(), 1u);
            const QUrl mail = myUrls.urls().front();
            EXPECT_EQ(mail.scheme(), "mailto");
            EXPECT_EQ(mail.path(), address);
            const QUrlQuery query(mail);
            EXPECT_FALSE(query.queryItemValue(QStringLiteral("subject")).isEmpty());
            // FullyDecoded makes the "&" in the message compare as written rather than
            // percent-encoded.
            const QString body = query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded);
            EXPECT_TRUE(
                body.contains(QLatin1String("Received this error in Kestrix " KESTRIX_VERSION)));
            EXPECT_TRUE(body.contains(QLatin1String(": Something broke & badly")));
            EXPECT_TRUE(body.contains(QLatin1String("Recent activity:")));
            EXPECT_TRUE(body.contains(QLatin1String("What came before")));
        }
        // Not to be reported: no button either way.
        logError("A plain warning", OVException::Warning, false);
        EXPECT_FALSE(child<QPushButton>("reportButton")->isVisible());
        // Closed so the next pass starts an app with the next address.
        closeApp();
    }
}

TEST_F(ErrorWindowTest, TwoErrorsWithinFiveSecondsBeepOnce) {
    start();
    log("First", OVException::Error);
    log("Second", OVException::Error);
    // Two errors in quick succession give one beep, while the window keeps both entries.
    EXPECT_EQ(myBeeps, 1);
    EXPECT_EQ(window().count(), 2);

    // Without "BeepOnError" there is no beep at all.
    closeApp();
    // myBeeps is not reset between the two apps, so staying at 1 means the third error made no
    // beep.
    start();
    OVDesktopApp::setDisplayPref("BeepOnError", false);
    log("Third", OVException::Error);
    EXPECT_EQ(myBeeps, 1);
}

// In the background with "alertInBG" off the window waits hidden until the program comes to the
// front; with it on, the window shows at once.
TEST_F(ErrorWindowTest, InTheBackgroundTheWindowWaitsUnlessAlertInBackgroundIsOn) {
    start();
    // Makes the program appear to be in the background; the entry is held in the hidden window.
    myFrontmost = false;
    OVDesktopApp::setDisplayPref("alertInBG", false);
    log("While away", OVException::Error);
    EXPECT_FALSE(window().isVisible());
    EXPECT_EQ(window().count(), 1);
    myFrontmost = true;
    // Bringing the windows back shows the held entry.
    myApp->windowHider().WindowsVis(true);
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(text(), "While away");

    window().close();
    myFrontmost = false;
    // The window's own box flips the pref from off to on.
    child<QCheckBox>("alertInBG")->click();
    EXPECT_TRUE(OVDesktopApp::displayPref("alertInBG").toBool());
    log("Also while away", OVException::Error);
    EXPECT_TRUE(window().isVisible());
}

// "Don't show this message again" keeps the message out of the window until the options reset
// the skip list, which deletes its file.
TEST_F(ErrorWindowTest, ASkippedMessageShowsAgainAfterTheReset) {
    start();
    log("Skip me", OVException::Error);
    // Ticking "dontShow" writes the skip-list file.
    child<QCheckBox>("dontShow")->click();
    EXPECT_TRUE(QFile::exists(ErrorSkipList::file()));
    window().close();
    const qsizetype before = OVErrorWindowPopper::shown().size();
    log("Skip me", OVException::Error);
    // The count of shown windows does not grow for the skipped message.
    EXPECT_EQ(OVErrorWindowPopper::shown().size(), before);

    ErrorOptionsWindow options(myApp->errorPopper());
    options.show();
    EXPECT_TRUE(KestrixTest::checkKeyboardAndScaling(options));
    auto* done = options.findChild<QLabel*>(QStringLiteral("resetDone"));
    EXPECT_FALSE(done->isVisible());
    options.findChild<QPushButton*>(QStringLiteral("resetButton"))->click();
    // The reset shows the done label, hides the reset button and deletes the file.
    EXPECT_TRUE(done->isVisible());
    EXPECT_EQ(done->text(), "All errors will be shown");
    EXPECT_FALSE(options.findChild<QPushButton*>(QStringLiteral("resetButton"))->isVisible());
    EXPECT_FALSE(QFile::exists(ErrorSkipList::file()));
    log("Skip me", OVException::Error);
    // After the reset the same message opens the window again.
    EXPECT_EQ(OVErrorWindowPopper::shown().size(), before + 1);
}

// The options' level pop-up sets the writer's level and stores it; debug mode shows only while
// it is on.
TEST_F(ErrorWindowTest, TheOptionsSetTheLevelAndHideDebugModeWhenOff) {
    start();
    for (const bool debug : {false, true}) {
        // Set before each options window is built; the DebugMode box's visibility is then checked
        // against it.
        OVDesktopApp::setDisplayPref("DebugMode", debug);
        ErrorOptionsWindow options(myApp->errorPopper());
        options.show();
        EXPECT_EQ(options.findChild<QCheckBox*>(QStringLiteral("DebugMode"))->isVisible(), debug);
        auto* level = options.findChild<QComboBox*>(QStringLiteral("ErrorWindowLevel"));
        const int errorsOnly = level->findText(QStringLiteral("Errors only"));
        level->setCurrentIndex(errorsOnly);
        // setCurrentIndex alone does not emit activated, so it is emitted by hand as a user's
        // choice would.
        Q_EMIT level->activated(errorsOnly);
        EXPECT_EQ(myApp->errorPopper().level(), OVException::Error);
        EXPECT_EQ(OVDesktopApp::displayPref("ErrorWindowLevel").toInt(), OVException::Error);
        // The level goes back to Warning, so the next pass's choice of "Errors only" is a real
        // change again.
        myApp->errorPopper().setWindowLevel(OVException::Warning);
    }
}

TEST_F(ErrorWindowTest, TheLogWindowOffersThreeLevelsOrSixInDebugMode) {
    start();
    for (const bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "debug" : "no debug");
        OVDesktopApp::setDisplayPref("debugMode", debug);
        LogWindow window([] {});
        QComboBox* show = window.findChild<QComboBox*>(QStringLiteral("show"));
        QStringList levels;
        for (int i = 0; i < show->count(); ++i)
            levels << show->itemText(i);
        // Debug mode splits errors into three kinds and adds Debug Reports.
        const QStringList expected =
            debug ? QStringList{"Debug Reports", "Status Reports",   "Warnings",
                                "State Errors",  "Developer Errors", "Code Errors"}
                  : QStringList{"Status Reports", "Warnings", "Errors"};
        EXPECT_EQ(levels, expected);
        // The first entry when nothing was chosen yet, and the choice when it is offered.
        EXPECT_EQ(show->currentText(), "Status Reports");
        // Level 2 is the level behind "Status Reports", the default choice.
        EXPECT_EQ(window.text().level(), 2);
        if (debug) {
            window.show();
            EXPECT_TRUE(KestrixTest::checkKeyboardAndScaling(window));
        }
    }
}

// Lines are "<long time>: <message>" for entries from the chosen level up; the last 5,000 stay.
TEST_F(ErrorWindowTest, TheLogWindowShowsItsLevelAndUpAndKeepsFiveThousandLines) {
    start();
    // An entry the log remembers shows once, though the window listened at its first level
    // before its chosen one.
    myErrors.expect(QStringLiteral("remembered error"));
    // Logged before the log window exists; the window picks it up from what the log remembers.
    OVLog::AddLogEntry("remembered error", OVException::Error);
    LogWindow window([] {});
    // Entries reach the window later, so the check waits for them.
    ASSERT_TRUE(waitFor([&] { return window.text().toPlainText().contains("remembered error"); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(window.text().toPlainText().count(QLatin1String("remembered error")), 1);
    QComboBox* show = window.findChild<QComboBox*>(QStringLiteral("show"));
    const int warnings = show->findText(QStringLiteral("Warnings"));
    show->setCurrentIndex(warnings);
    Q_EMIT show->activated(warnings);
    // "Warnings" is stored as level 3.
    EXPECT_EQ(OVDesktopApp::displayPref("logWindowDisplay").toInt(), 3);
    myErrors.expect(QStringLiteral("a warning line"));
    // The status entry is below the chosen level and is dropped; the warning is shown.
    OVLog::AddLogEntry("just status", OVException::Status);
    OVLog::AddLogEntry("a warning line", OVException::Warning);
    ASSERT_TRUE(waitFor([&] { return window.text().toPlainText().contains("a warning line"); }));
    EXPECT_FALSE(window.text().toPlainText().contains("just status"));
    const QString last = window.text().document()->lastBlock().text();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d: a warning line$"))
                    .match(last)
                    .hasMatch())
        << last.toStdString();

    const int status = show->findText(QStringLiteral("Status Reports"));
    show->setCurrentIndex(status);
    Q_EMIT show->activated(status);
    for (int i = 1; i <= 5003; ++i)
        OVLog::AddLogEntry("line " + std::to_string(i), OVException::Status);
    ASSERT_TRUE(waitFor([&] {
        return window.text().document()->lastBlock().text().endsWith(QLatin1String(": line 5003"));
    }));
    EXPECT_EQ(window.text().document()->blockCount(), OVLogEditField::kMaximumLines);
    EXPECT_TRUE(window.text().document()->firstBlock().text().endsWith(QLatin1String(": line 4")));
}

} // namespace
