/*
 * Covers OVLog's entries, blank filling, exception processing and in-memory log, along with
 * OVException's message forms and OVSystemConsolePrinter's log rotation. LogCapture records what
 * reaches the log for the tests that check output. DebugModeOn turns debug mode on for one scope
 * through the source function that OVLog consults. The rotation tests point the XDG folders at a
 * temporary home and give the application its own name, so the current log and its Old Logs folder
 * start fresh in each test.
 */
#include "core/folders.h"
#include "core/log.h"
#include "tests/support/logcapture.h"
#include "tests/support/testenv.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <new>
#include <typeinfo>
#include <variant>

namespace {

using KestrixTest::LogCapture;

// Sets the debug-mode source to one that always answers true, and clears it again at the end of
// the scope, so debug mode does not leak into later tests.
class DebugModeOn {
public:
    DebugModeOn() { OVLog::setDebugModeSource([] { return true; }); }
    ~DebugModeOn() { OVLog::setDebugModeSource(nullptr); }
};

// Debug entries are dropped outside debug mode, and plain entries are logged at the Status level.
TEST(OVLog, DebugEntriesOnlyInDebugMode) {
    LogCapture log;
    OVLog::AddDebugEntry("hidden");
    OVLog::AddLogEntry("status line");
    {
        DebugModeOn debug;
        OVLog::AddDebugEntry("shown");
    }
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"status line", "shown"}));
    EXPECT_EQ(log.lines()[0].level, OVException::Status);
}

// Blanks are written \1, \2 and so on, counted from one, and may repeat. A single value that holds
// | is split to fill several blanks, so "x|y" fills \1 with x and \2 with y.
TEST(OVLog, FillsTheBlanksFromValuesOrOneSplitValue) {
    EXPECT_EQ(OVLog::fillintheBlanks("\\1 and \\2", {"x|y"}), "x and y");
    EXPECT_EQ(OVLog::fillintheBlanks("\\2-\\1-\\1", {"a", "b"}), "b-a-a");
    EXPECT_EQ(OVLog::fillintheBlanks("only \\1", {"plain"}), "only plain");
}

// An exception with no message writes nothing at the Error level. At its default level,
// Unexpected, it still writes one empty line.
TEST(OVException, EmptyMessagesWriteOnlyAtLevelSix) {
    LogCapture log;
    OVException quiet;
    quiet.setLevel(OVException::Error);
    quiet.handle();
    EXPECT_TRUE(log.lines().empty());

    OVException unexpected;
    unexpected.handle();
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].message, "");
    EXPECT_EQ(log.lines()[0].level, OVException::Unexpected);
}

// Outside debug mode a warning shows only its text, and in debug mode it gains the
// kind-and-location prefix. A Developer error gets the prefix outside debug mode too, even with no
// location, until setSuppressDebugInfo is turned on.
TEST(OVException, WarningsNameTheirSeverityAndPlainErrorsStayPlain) {
    OVException warning("disk nearly full");
    warning.setLevel(OVException::Warning);
    warning.addLocation("Saver.run");
    EXPECT_EQ(warning.FullMessage(), "disk nearly full");
    {
        DebugModeOn debug;
        EXPECT_EQ(warning.FullMessage(), "There was a Unknown warning in Saver.run. disk nearly full");
    }
    OVException developer("bad call");
    developer.setLevel(OVException::Developer);
    EXPECT_EQ(developer.FullMessage(), "There was a Developer error in . bad call");
    developer.setSuppressDebugInfo(true);
    EXPECT_EQ(developer.FullMessage(), "bad call");
}

// Wrapping a caught exception maps its type to a kind word, with Unknown for types not listed, and
// each wrapped case is set to the Unexpected level.
TEST(OVException, WrappedErrorsGetTheWordOfTheirKind) {
    struct Case {
        std::exception_ptr error;
        const char* word;
    };
    const Case cases[] = {
        {std::make_exception_ptr(std::out_of_range("index 9")), "outofbounds"},
        {std::make_exception_ptr(std::bad_alloc()), "outOfMemory"},
        {std::make_exception_ptr(std::bad_cast()), "illegalCast"},
        {std::make_exception_ptr(std::bad_variant_access()), "typeMismatch"},
        {std::make_exception_ptr(OVNilObjectError("nil")), "nilobject"},
        {std::make_exception_ptr(OVKeyNotFoundError("key")), "KeyNotFound"},
        {std::make_exception_ptr(OVRegexError("regex")), "regEx"},
        {std::make_exception_ptr(OVXmlError("xml")), "XML"},
        {std::make_exception_ptr(std::runtime_error("other")), "Unknown"},
    };
    for (const auto& c : cases) {
        const OVException wrapped(c.error, "Somewhere");
        EXPECT_EQ(wrapped.errorType(), c.word);
        EXPECT_EQ(wrapped.level(), OVException::Unexpected);
    }
}

// The inner process call passes the exception on with Inner.step added, since the outer catch
// still receives it. The outer call, given false, logs once, with the locations joined by " < "
// innermost first. HandleUnhandledException gives "an untrapped location" as the place.
TEST(OVLog, ProcessBuildsTheTrailInnermostFirstAndLogsAtTheEnd) {
    LogCapture log;
    try {
        try {
            throw std::out_of_range("index 3 of 2");
        } catch (...) {
            OVLog::process(std::current_exception(), "Inner.step");
        }
    } catch (...) {
        OVLog::process(std::current_exception(), "Outer.unit", false);
    }
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"There was a outofbounds error in Inner.step < Outer.unit. index 3 of 2"});

    log.clear();
    OVLog::HandleUnhandledException(std::make_exception_ptr(OVException("stray")));
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"There was a Unknown error in an untrapped location. stray"});

    // The thread-ending signal passes through untouched.
    EXPECT_THROW(OVLog::process(std::make_exception_ptr(OVThreadEnding()), "x", false), OVThreadEnding);
}

// A Fatal exception that is handled, and a QuittingNow passed to process, each call the quit
// handler once, and neither writes a log line.
TEST(OVLog, FatalErrorsQuitWithoutWriting) {
    LogCapture log;
    int quits = 0;
    OVLog::setQuitHandler([&] { ++quits; });
    OVException fatal("end of the world");
    fatal.setLevel(OVException::Fatal);
    fatal.handle();
    OVLog::process(std::make_exception_ptr(QuittingNow()), "Menu.quit", false);
    OVLog::setQuitHandler(nullptr);
    EXPECT_EQ(quits, 2);
    EXPECT_TRUE(log.lines().empty());
}

// A failed Assert throws an OVAssertion of kind FailedAssertion whose FullMessage is the text
// alone. A true condition throws nothing.
TEST(OVLog, AssertionsCarryTheirLevelAndText) {
    try {
        OVLog::Assert(false, "There was a problem creating the preferences folder.", OVException::Error);
        FAIL();
    } catch (const OVAssertion& assertion) {
        EXPECT_EQ(assertion.level(), OVException::Error);
        EXPECT_EQ(assertion.errorType(), "FailedAssertion");
        EXPECT_EQ(assertion.FullMessage(), "There was a problem creating the preferences folder.");
    }
    EXPECT_NO_THROW(OVLog::Assert(true, "fine", OVException::Error));
}

// remember(2) keeps recent entries so they can be replayed, and a LogCapture made afterwards
// receives them. text() holds each entry after a ": " and ends it with CR LF. remember(0) empties
// that text.
TEST(OVAppLog, RemembersEntriesAndReplaysThemToNewcomers) {
    OVLog::log().remember(2);
    OVLog::AddLogEntry("one");
    OVLog::AddLogEntry("two");
    OVLog::AddLogEntry("three");
    LogCapture late;
    // Trimmed before appending, so one more than asked for can be kept.
    EXPECT_EQ(late.messages(), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_NE(OVLog::log().text().find(": two\r\n"), std::string::npos);
    OVLog::log().remember(0);
    EXPECT_EQ(OVLog::log().text(), "");
}

// Each test starts without the current Log Test.log file and without its Old Logs folder, and
// TearDown puts back the default application name.
class SystemConsolePrinterTest : public ::testing::Test {
protected:
    void SetUp() override {
        OVFramework::instance().setName("Log Test");
        oldLogs = QDir(OVFolders::logsFolder()).filePath("Old Logs/Log Test");
        QDir(oldLogs).removeRecursively();
        QFile::remove(current());
    }
    void TearDown() override { OVFramework::instance().setName("Unknown Application"); }

    [[nodiscard]] QString current() const { return OVFolders::logsFolder() + "/Log Test.log"; }
    [[nodiscard]] QStringList oldNames() const {
        return QDir(oldLogs).entryList(QDir::Files, QDir::Name);
    }

    KestrixTest::ScopedXdgHome home;
    QString oldLogs;
};

TEST_F(SystemConsolePrinterTest, RotatesBeforeTheLineThatWouldOverflow) {
    // The current log is 10 bytes short of kMaximumLogLength, so the next, longer line makes the
    // printer rotate first. That line then starts a new current file on its own.
    KestrixTest::writeFile(current(), QByteArray(OVSystemConsolePrinter::kMaximumLogLength - 10, 'x'));
    // Six old logs, .log through .log.5, already exist. Rotation shifts each one up by one number
    // and makes the current log the new .log, which leaves seven.
    for (const char* ending : {".log", ".log.1", ".log.2", ".log.3", ".log.4", ".log.5"})
        KestrixTest::writeFile(oldLogs + "/2020-01-01 00-00-00" + ending, ending);

    auto printer = std::make_shared<OVSystemConsolePrinter>();
    OVLog::AddLogEntry("this line does not fit any more");

    const QByteArray now = KestrixTest::readFile(current());
    EXPECT_TRUE(now.endsWith(": this line does not fit any more\n"));
    EXPECT_EQ(now.count('\n'), 1);
    const QStringList names = oldNames();
    ASSERT_EQ(names.size(), 7);
    for (int n = 1; n <= 6; ++n)
        EXPECT_EQ(names.filter(QString(".log.%1").arg(n)).size(), 1) << n;
    // The shifted files kept their contents: the one that was ".log" is now ".log.1".
    EXPECT_EQ(KestrixTest::readFile(oldLogs + "/2020-01-01 00-00-00.log.1"), ".log");
    EXPECT_EQ(names.filter(QRegularExpression("\\.log$")).size(), 1);
}

// With seven old logs already present, rotateLogs drops the .log.6 file, shifts the rest up, and
// moves the current log in. The count stays at seven and the current file is gone.
TEST_F(SystemConsolePrinterTest, SeventhOldLogIsDeletedFirst) {
    for (const char* ending : {".log", ".log.1", ".log.2", ".log.3", ".log.4", ".log.5", ".log.6"})
        KestrixTest::writeFile(oldLogs + "/2020-01-01 00-00-00" + ending, ending);
    KestrixTest::writeFile(current(), "a line\n");
    OVSystemConsolePrinter printer;
    printer.rotateLogs();
    const QStringList names = oldNames();
    EXPECT_EQ(names.size(), 7);
    EXPECT_EQ(KestrixTest::readFile(oldLogs + "/2020-01-01 00-00-00.log.6"), ".log.5");
    EXPECT_FALSE(QFile::exists(current()));
}

} // namespace
