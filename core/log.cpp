/*
 * Log entries are events named "OVLog" that the single application log keeps, up to its remembered
 * count, and broadcasts to its listeners. Each OVLogEventHandler filters them by level and reports
 * them; the console printer writes each one to a log file that rotates into an old-logs folder,
 * and sends those above Status level to syslog. The OVLog functions keep process-wide settings
 * under one mutex and turn caught exceptions into log entries or a quit.
 */
#include "core/log.h"

#include "core/folders.h"
#include "core/localize.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <map>
#include <syslog.h>

namespace {

std::string longTime(const QDateTime& time) {
    return time.toString(QStringLiteral("HH:mm:ss")).toStdString();
}

struct LogSettings {
    std::mutex lock;
    std::function<bool()> debugSource;
    std::function<void()> quit;
    std::map<std::string, std::shared_ptr<OVLogEventHandler>> handlers;
    std::string bugReportAddress;
};

LogSettings& settings() {
    static LogSettings instance;
    return instance;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// OVLogEntry

OVLogEntry::OVLogEntry(std::string_view message, int level)
    : OVEvent("OVLog"), mytime(QDateTime::currentDateTime()) {
    // Message and level are stored as named parameters, so a handler can read them from a plain
    // event as well.
    addNamedParameter("message", std::string(message));
    addNamedParameter("level", level);
}

std::string OVLogEntry::message() const {
    return getNamedParameter("message").toString();
}

int OVLogEntry::level() const {
    // -1 when the entry carries no level.
    return hasNamedParameter("level") ? getNamedParameter("level").toInt() : -1;
}

std::shared_ptr<OVException> OVLogEntry::err() const {
    return getNamedParameter("err").toObject<OVException>();
}

void OVLogEntry::setErr(std::shared_ptr<OVException> error) {
    addNamedParameter("err", std::move(error));
}

std::string OVLogEntry::logString() const {
    return longTime(mytime) + ": " + message();
}

void OVLogEntry::broadcast() {
    // Broadcasts a shared copy, so the remembered list and the listeners hold an entry whose
    // lifetime does not depend on this object.
    auto self = std::make_shared<OVLogEntry>(*this);
    OVLog::log().broadcast(self);
}

// ---------------------------------------------------------------------------------------------
// OVAppLog

OVAppLog::OVAppLog() {
    OVEventGlobals::startBroadcasting(this);
}

OVAppLog::~OVAppLog() {
    // Its writers find their way back to a new application log made later in the process.
    OVEventGlobals::stopBroadcasting(this, true);
}

void OVAppLog::remember(std::size_t count) {
    std::lock_guard guard(myLock);
    howManyToRemember = count;
    // Lowering the count drops the oldest entries at once; a count of zero empties the list.
    while (entries.size() > howManyToRemember)
        entries.pop_front();
}

void OVAppLog::broadcast(const OVLogEntryPtr& entry) {
    {
        std::lock_guard guard(myLock);
        // With a count of zero nothing is kept, but the entry is still broadcast.
        if (howManyToRemember > 0) {
            while (entries.size() > howManyToRemember)
                entries.pop_front();
            entries.push_back(entry);
        }
    }
    // Runs after myLock is released, so listeners are called without it held.
    OVEventGlobals::broadcastEvent(this, entry);
}

std::vector<OVLogEntryPtr> OVAppLog::rememberedEntries() const {
    std::lock_guard guard(myLock);
    // Returns a copy, so callers can iterate without holding the lock.
    return {entries.begin(), entries.end()};
}

void OVAppLog::listenerAdded(OVListenerInterface* listener) {
    // Replays the kept history only to the new listener, so a writer attached late still sees the
    // earlier entries.
    for (const auto& entry : rememberedEntries())
        OVEventGlobals::broadcastEvent(this, entry, listener);
}

std::string OVAppLog::text() const {
    std::string out;
    for (const auto& entry : rememberedEntries()) {
        if (!out.empty())
            out += "\r\n";
        out += entry->logString();
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// OVLogEventHandler

OVLogEventHandler::OVLogEventHandler(int level) : myLevel(level) {}

void OVLogEventHandler::attachToLog() {
    OVEventGlobals::ListenTo(this, &OVLog::log());
}

OVLogEventHandler::~OVLogEventHandler() {
    OVEventGlobals::stopListening(this);
}

void OVLogEventHandler::handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface*) {
    if (!event || !OVAsciiCase::equal(event->name(), "OVLog"))
        return;
    const auto entry = std::dynamic_pointer_cast<OVLogEntry>(event);
    const int level = event->hasNamedParameter("level") ? event->getNamedParameter("level").toInt() : -1;
    // Both bounds are inclusive: with myLevel 3, a Status entry (2) is skipped and a Warning (3)
    // passes.
    if (level < myLevel || level > myMaximumLevel)
        return;
    if (entry) {
        report(*entry);
        return;
    }
    // An "OVLog" event that came as a plain event (from the other program) is read the same way.
    OVLogEntry copy(event->getNamedParameter("message").toString(), level);
    report(copy);
}

// ---------------------------------------------------------------------------------------------
// OVSystemConsolePrinter

OVSystemConsolePrinter::OVSystemConsolePrinter() : OVLogEventHandler(OVException::Debug) {
    attachToLog();
}

OVSystemConsolePrinter::~OVSystemConsolePrinter() {
    OVEventGlobals::stopListening(this);
}

QString OVSystemConsolePrinter::logFilePath() const {
    return OVFolders::logsFolder() + QLatin1Char('/') +
           QString::fromStdString(OVFramework::instance().name()) + QStringLiteral(".log");
}

QString OVSystemConsolePrinter::oldLogsFolder() const {
    const QString folder = OVFolders::logsFolder() + QStringLiteral("/Old Logs/") +
                           QString::fromStdString(OVFramework::instance().name());
    QDir().mkpath(folder);
    return folder;
}

void OVSystemConsolePrinter::report(const OVLogEntry& entry) {
    // Serialises file writes and rotation across threads.
    std::lock_guard guard(myLock);
    writeLogLine(entry.logString());
    // Debug and Status lines go only to the file; Warning goes to syslog as LOG_WARNING and every
    // higher level as LOG_ERR.
    if (entry.level() > OVException::Status) {
        const std::string text =
            longTime(entry.time()) + " " + OVFramework::instance().name() + ": " + entry.message();
        ::syslog(entry.level() == OVException::Warning ? LOG_WARNING : LOG_ERR, "%s", text.c_str());
    }
}

bool OVSystemConsolePrinter::openLogFile() {
    // The file stays open between lines; only the first write and the first write after a rotation
    // open it.
    if (myTextOutputStream)
        return true;
    const QString path = logFilePath();
    const QFileInfo info(path);
    const bool existed = info.exists();
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    // Starts from the existing size, since new lines are appended to the file already there.
    myLogLength = file->size();
    // Uses the birth time where the file system records one, else the last change, and the current
    // time for a new file; this stamp names the file when it is rotated.
    myCreated = existed && info.birthTime().isValid() ? info.birthTime()
                : existed                             ? info.lastModified()
                                                      : QDateTime::currentDateTime();
    myTextOutputStream = std::move(file);
    return true;
}

void OVSystemConsolePrinter::writeLogLine(const std::string& line) {
    static constexpr char kLineEnd = '\n';
    const auto length = static_cast<qint64>(line.size()) + 1;
    // The length counts the newline. If the file holds kMaximumLogLength - 10 bytes, a 9-character
    // line counts 10 and still fits, while a 10-character line triggers a rotation first.
    if (openLogFile() && length + myLogLength > kMaximumLogLength)
        rotateLogs();
    if (!openLogFile())
        return; // nowhere to write; failing here would log again and loop
    myTextOutputStream->write(line.data(), static_cast<qint64>(line.size()));
    myTextOutputStream->write(&kLineEnd, 1);
    // Flushed after each line, so the file holds every line written so far if the program ends
    // abruptly.
    myTextOutputStream->flush();
    myLogLength += length;
}

void OVSystemConsolePrinter::rotateLogs() {
    using OVFolderItemExtensions::FileEndingWith;
    const QString oldLogs = oldLogsFolder();
    // The oldest generation is deleted first, which frees ".log.6" for the shifts below.
    if (const auto oldest = FileEndingWith(oldLogs, ".log.6"))
        QFile::remove(*oldest);
    // Shifts from the highest number down, so "x.log.5" becomes "x.log.6" before "x.log.4" takes
    // ".log.5"; at n = 0, the dated file moved in by the last rotation becomes ".log.1". Each step
    // renames only the first match.
    for (int n = 6; n >= 0; --n) {
        const std::string ending = n == 0 ? ".log" : ".log." + std::to_string(n);
        const auto file = FileEndingWith(oldLogs, ending);
        if (!file)
            continue;
        const QString renamed =
            file->left(file->size() - static_cast<qsizetype>(ending.size())) +
            QString::fromStdString(".log." + std::to_string(n + 1));
        QFile::rename(*file, renamed);
    }
    if (!myCreated.isValid())
        myCreated = QDateTime::currentDateTime();
    const std::string datedName =
        myCreated.toString(QStringLiteral("yyyy-MM-dd HH-mm-ss")).toStdString() + ".log";
    // Closed before the move; the next write makes openLogFile create a new file at the old path.
    myTextOutputStream.reset();
    // If a file of this name is already in the folder, MoveFileSafelyTo adds " copy" instead of
    // replacing it.
    OVFolderItemExtensions::MoveFileSafelyTo(logFilePath(), oldLogs, datedName);
    myLogLength = 0;
    // Made invalid again, so openLogFile sets the stamp of the next file.
    myCreated = QDateTime();
}

// ---------------------------------------------------------------------------------------------
// OVLog

namespace OVLog {

OVAppLog& log() {
    static OVAppLog instance;
    return instance;
}

void AddLogEntry(std::string_view message, int level) {
    // Levels at or below Debug, including zero and negative ones, are dropped unless debug mode is
    // on.
    if (level <= OVException::Debug && !debugMode())
        return;
    log().broadcast(makeEntry(message, level));
}

void AddDebugEntry(std::string_view message) {
    AddLogEntry(message, OVException::Debug);
}

OVLogEntryPtr makeEntry(std::string_view message, int level) {
    return std::make_shared<OVLogEntry>(message, level);
}

void process(std::exception_ptr error, std::string_view location, bool reraise) {
    try {
        std::rethrow_exception(error);
    } catch (const OVThreadEnding&) {
        // A thread-ending signal passes through unlogged, whatever reraise says.
        throw;
    } catch (OVException& exception) {
        exception.addLocation(location);
        // A bare throw raises the same object, now carrying the location, so the next handler up
        // adds its own.
        if (reraise)
            throw;
        exception.handle();
    } catch (...) {
        // Any other exception, standard or not, is wrapped with the location so that it reaches
        // the log the same way.
        OVException wrapped(std::current_exception(), location);
        if (reraise)
            throw wrapped;
        wrapped.handle();
    }
}

void Assert(bool condition, std::string_view message, int level) {
    OVAssertion assertion;
    // raise is true, so a false condition raises the assertion to the caller.
    assertion.test(condition, std::string(message), level, true);
}

void AddHandler(std::shared_ptr<OVLogEventHandler> handler) {
    if (!handler)
        return;
    std::lock_guard guard(settings().lock);
    // Keyed by the handler's name, so a second handler with the same name replaces the first.
    settings().handlers[handler->name()] = std::move(handler);
}

std::shared_ptr<OVLogEventHandler> handler(std::string_view name) {
    std::lock_guard guard(settings().lock);
    const auto it = settings().handlers.find(std::string(name));
    return it == settings().handlers.end() ? nullptr : it->second;
}

bool debugMode() {
    std::function<bool()> source;
    {
        std::lock_guard guard(settings().lock);
        // Copied under the lock and called outside it, so the source can call other functions here
        // without blocking on the same non-recursive mutex.
        source = settings().debugSource;
    }
    return source && source();
}

void setDebugModeSource(std::function<bool()> source) {
    std::lock_guard guard(settings().lock);
    settings().debugSource = std::move(source);
}

void setQuitHandler(std::function<void()> quit) {
    std::lock_guard guard(settings().lock);
    settings().quit = std::move(quit);
}

void quitProgram() {
    std::function<void()> quit;
    {
        std::lock_guard guard(settings().lock);
        // Copied in the same way, so the quit handler runs without the lock held.
        quit = settings().quit;
    }
    if (quit) {
        quit();
        return;
    }
    if (auto* app = QCoreApplication::instance()) {
        // The exit is queued on the event loop, so the code running now finishes first.
        QTimer::singleShot(0, app, [] { QCoreApplication::exit(0); });
        return;
    }
    std::exit(0);
}

bool HandleUnhandledException(std::exception_ptr error) {
    // No exception carries a platform call stack here, so every one gets the location.
    process(std::move(error), OVLocalized("OVLog.kUntrapped", "an untrapped location"), false);
    // Always true, reporting the exception as handled.
    return true;
}

std::string fillintheBlanks(std::string_view text, std::vector<std::string> values) {
    // A single value that holds '|' is split at each bar, so text "\1 of \2" with {"3|7"} gives "3
    // of 7".
    if (values.size() == 1 && values.front().find('|') != std::string::npos) {
        std::vector<std::string> split;
        std::string_view rest = values.front();
        for (std::size_t bar; (bar = rest.find('|')) != std::string_view::npos; rest.remove_prefix(bar + 1))
            split.emplace_back(rest.substr(0, bar));
        split.emplace_back(rest);
        values = std::move(split);
    }
    std::string out(text);
    // From the highest number down, so "\1" never eats the start of "\10".
    for (std::size_t n = values.size(); n >= 1; --n) {
        const std::string marker = "\\" + std::to_string(n);
        for (std::size_t at = 0; (at = out.find(marker, at)) != std::string::npos;) {
            out.replace(at, marker.size(), values[n - 1]);
            // Skips past the inserted text, so a value that contains the marker is not replaced
            // again.
            at += values[n - 1].size();
        }
    }
    return out;
}

std::string bugReportAddress() {
    std::lock_guard guard(settings().lock);
    return settings().bugReportAddress;
}

void setBugReportAddress(std::string address) {
    std::lock_guard guard(settings().lock);
    settings().bugReportAddress = std::move(address);
}

} // namespace OVLog
