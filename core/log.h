// Core layer: logging. Log entries are events named "OVLog" broadcast by the one application
// log; log writers listen to it and pick the levels they handle. The standard writer appends
// to "<program name>.log" in the Logs folder, rotates at 256000 bytes into "Old Logs", and
// copies warnings and errors to the system log.
#pragma once

#include "core/events.h"
#include "core/exceptions.h"

#include <QDateTime>
#include <QFile>
#include <QString>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class OVLogEntry : public OVEvent {
public:
    OVLogEntry(std::string_view message, int level);

    [[nodiscard]] std::string message() const;
    [[nodiscard]] int level() const; // -1 when absent
    [[nodiscard]] std::shared_ptr<OVException> err() const;
    void setErr(std::shared_ptr<OVException> error);
    [[nodiscard]] const QDateTime& time() const noexcept { return mytime; }
    // Whether a user-facing writer should present the entry; unset: level above 4.
    [[nodiscard]] bool report() const { return myReport.value_or(level() > 4); }
    void setReport(bool report) noexcept { myReport = report; }

    [[nodiscard]] bool isStatus() const { return level() == OVException::Status; }
    [[nodiscard]] bool isWarning() const { return level() == OVException::Warning; }
    [[nodiscard]] bool isError() const { return level() == OVException::Error; }
    // The long time of day, ": ", the message.
    [[nodiscard]] std::string logString() const;
    void broadcast();

private:
    QDateTime mytime;
    std::optional<bool> myReport;
};
using OVLogEntryPtr = std::shared_ptr<OVLogEntry>;

class OVAppLog : public OVBroadcasterInterface {
public:
    OVAppLog();
    ~OVAppLog() override;

    void remember(std::size_t count);
    void broadcast(const OVLogEntryPtr& entry);
    [[nodiscard]] std::string text() const; // remembered entries, CR LF between them

    void listenerAdded(OVListenerInterface* listener) override;
    [[nodiscard]] std::string getBroadcasterName() const override { return "OVAppLog"; }

private:
    [[nodiscard]] std::vector<OVLogEntryPtr> rememberedEntries() const;

    mutable std::mutex myLock;
    std::size_t howManyToRemember = 0;
    std::deque<OVLogEntryPtr> entries;
};

// Base of log writers: handles "OVLog" events whose level lies in [level, maximum].
// A writer attaches itself to the application log at the end of its own constructor
// (attachToLog), because attaching replays remembered entries into report(), which must not
// run before the writer is whole.
class OVLogEventHandler : public OVListenerInterface {
public:
    explicit OVLogEventHandler(int level = OVException::Error);
    ~OVLogEventHandler() override;

    void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* broadcaster) override;
    [[nodiscard]] int level() const noexcept { return myLevel; }
    void setLevel(int level) noexcept { myLevel = level; }
    [[nodiscard]] int maximum() const noexcept { return myMaximumLevel; }
    void setMaximum(int level) noexcept { myMaximumLevel = level; }
    [[nodiscard]] std::string name() const { return myName(); }

protected:
    void attachToLog();
    virtual void report(const OVLogEntry& entry) = 0;
    [[nodiscard]] virtual std::string myName() const { return "Generic Log Event Handler"; }

private:
    int myLevel;
    int myMaximumLevel = 99;
};

// The standard writer: every level to the log file, warnings and errors also to syslog.
class OVSystemConsolePrinter : public OVLogEventHandler {
public:
    static constexpr qint64 kMaximumLogLength = 256000;

    OVSystemConsolePrinter();
    ~OVSystemConsolePrinter() override;

    [[nodiscard]] QString logFilePath() const;
    [[nodiscard]] QString oldLogsFolder() const;
    void rotateLogs();

protected:
    void report(const OVLogEntry& entry) override;
    [[nodiscard]] std::string myName() const override { return "SystemConsolePrinter"; }

private:
    void writeLogLine(const std::string& line);
    bool openLogFile();

    std::mutex myLock;
    std::unique_ptr<QFile> myTextOutputStream;
    qint64 myLogLength = 0;
    QDateTime myCreated;
};

namespace OVLog {

[[nodiscard]] OVAppLog& log();

void AddLogEntry(std::string_view message, int level = OVException::Status);
void AddDebugEntry(std::string_view message);
// Builds an entry without broadcasting it and without the debug-mode test.
[[nodiscard]] OVLogEntryPtr makeEntry(std::string_view message, int level);

// Adds the location to an OVException (wrapping any other error in one); raises it again when
// reraise is true, otherwise handles it (logs it, or quits for a fatal one). A thread-ending
// signal is raised again untouched.
void process(std::exception_ptr error, std::string_view location, bool reraise = true);
// Raises an OVAssertion with the message and level when the condition is false.
void Assert(bool condition, std::string_view message, int level);

void AddHandler(std::shared_ptr<OVLogEventHandler> handler);
[[nodiscard]] std::shared_ptr<OVLogEventHandler> handler(std::string_view name);

[[nodiscard]] bool debugMode();
// Where debug mode is read from (the display preferences, once they exist).
void setDebugModeSource(std::function<bool()> source);
// What handling a fatal error does; quits the event loop (exit code 0) by default.
void setQuitHandler(std::function<void()> quit);
void quitProgram();

// The last-resort handler: logs the error and lets the program carry on. Always true.
bool HandleUnhandledException(std::exception_ptr error);

// Replaces "\1", "\2", ... by the values in order. A single value holding "|" is first split
// at every "|" into several values.
[[nodiscard]] std::string fillintheBlanks(std::string_view text, std::vector<std::string> values);

[[nodiscard]] std::string bugReportAddress();
void setBugReportAddress(std::string address);

} // namespace OVLog
