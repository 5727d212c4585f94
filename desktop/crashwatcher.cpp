/*
 * Decides at start-up how the previous run ended and whether another copy is already running. It
 * uses a lock file held for the whole run and a tracking file whose presence marks a run that has
 * not yet ended. startupCheck is the single entry point. When the lock is taken, it either creates
 * the tracking file or compares the file's modification time with the crash log's, which picks
 * processCrashLog or processBadQuit. When the lock is held elsewhere, it goes to
 * processSecondCopy. Each outcome consults a virtual hook and otherwise logs a localized warning.
 * The destructor removes the tracking file unless a refused second copy must leave the running
 * copy's file alone.
 */
#include "desktop/crashwatcher.h"

#include "core/exceptions.h"
#include "core/folders.h"
#include "core/localize.h"
#include "core/log.h"
#include "desktop/alertsheet.h"
#include "desktop/errorwindowpopper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QString folderFile(const QString& folder, const std::string& name) {
    return folder + QLatin1Char('/') + QString::fromStdString(name);
}

// The program's message as a warning the log keeps, with the program's name filled in.
OVException warning(std::string_view key, std::string_view text, const std::string& appName) {
    OVException error(OVLog::fillintheBlanks(OVLocalized(key, text), {appName}));
    error.setLevel(OVException::Warning);
    error.setSuppressDebugInfo(true);
    return error;
}

} // namespace

OVCrashWatcher::OVCrashWatcher(const std::string& appName, const std::string& folderName,
                               bool allowMultiples)
    : myAppName(appName), myAllowMultiples(allowMultiples),
      myRunLock(folderFile(OVFolders::prefFolder(folderName), appName + " Crash Watcher.lock")) {
    const QString preferences = OVFolders::prefFolder(folderName);
    myOldTrackingFile = folderFile(preferences, appName + " Crash Watcher");
    // The current tracking name is the older name plus ".ovlock"; startupCheck looks for both, so
    // a file left under either name is recognized.
    myTrackingFile = myOldTrackingFile + QStringLiteral(".ovlock");
    myCrashLog = folderFile(OVFolders::logsFolder() + QStringLiteral("/CrashReporter"),
                            appName + ".crash.log");
    // Held for the whole run; a lock whose process is gone counts as free.
    myRunLock.setStaleLockTime(0);
}

OVCrashWatcher::~OVCrashWatcher() {
    // A refused second copy sets myDontDeleteTracker before throwing, so the file that belongs to
    // the running copy survives this watcher's destruction.
    if (!myDontDeleteTracker)
        QFile::remove(myTrackingFile);
}

QString OVCrashWatcher::archiveFile() const {
    return folderFile(QFileInfo(myCrashLog).path(), myAppName + ".archive.crash.log");
}

void OVCrashWatcher::startupCheck() {
    // tryLock(0) does not wait: a lock held by a live process sends this start to the second-copy
    // path at once.
    if (!myRunLock.tryLock(0)) {
        processSecondCopy();
        return;
    }
    // Neither file present means the last run removed its tracking file, so this run only creates
    // an empty one. A failure to create it is logged as a warning, and the check ends either way.
    if (!QFileInfo::exists(myTrackingFile) && !QFileInfo::exists(myOldTrackingFile)) {
        QFile tracking(myTrackingFile);
        if (!tracking.open(QIODevice::WriteOnly))
            OVLog::AddLogEntry("Could not create " + myTrackingFile.toStdString(),
                               OVException::Warning);
        return;
    }
    const QFileInfo crashLog(myCrashLog);
    // The new name wins when both files exist, so its time is the one compared.
    const QFileInfo tracking(QFileInfo::exists(myTrackingFile) ? myTrackingFile
                                                               : myOldTrackingFile);
    // The crash log must be strictly newer than the tracking file, which is created at the start
    // of a run. An older or equal crash log therefore counts as a bad quit, not a crash.
    if (crashLog.exists() && tracking.lastModified() < crashLog.lastModified())
        processCrashLog();
    else
        processBadQuit();
}

void OVCrashWatcher::processCrashLog() {
    QFile log(myCrashLog);
    // An unreadable log gives empty text. The text is still archived and the log is removed, so
    // the next start does not find it again.
    const std::string text = log.open(QIODevice::ReadOnly) ? log.readAll().toStdString() : "";
    log.close();
    QFile archive(archiveFile());
    if (archive.open(QIODevice::WriteOnly | QIODevice::Append))
        archive.write(QByteArray::fromStdString(text + "\n"));
    archive.close();
    QFile::remove(myCrashLog);
    // The hook sees the full text after archiving; when it returns true, nothing is logged or
    // shown.
    if (LastRunCrashed(text))
        return;
    OVLog::AddLogEntry(text, OVException::Status);
    OVException crashed = warning("OVCrashWatcher.kCrash",
                                  "It looks like \\1 crashed the last time it was run. If you are "
                                  "having trouble with \\1, please contact technical support after "
                                  "you report this error.",
                                  myAppName);
    // setReport(true) marks this warning for reporting, unlike the bad-quit warning, which is
    // marked log-only.
    crashed.setReport(true);
    OVLog::process(std::make_exception_ptr(crashed), "OVCrashWatcher.ProcessCrashLog", false);
}

void OVCrashWatcher::processBadQuit() {
    if (LastRunQuitImproperly())
        return;
    OVException badQuit = warning("OVCrashWatcher.kBadQuit",
                                  "\\1 was not quit properly the last time it was run. This "
                                  "probably doesn't indicate a serious problem, but if you are "
                                  "having trouble with \\1, please contact tech support.",
                                  myAppName);
    badQuit.addNamedParameter(OVErrorWindowPopper::kLogOnly, true);
    OVLog::process(std::make_exception_ptr(badQuit), "OVCrashWatcher.ProcessBadQuit", false);
}

void OVCrashWatcher::processSecondCopy() {
    OVLog::AddLogEntry("Second instance has been opened.", OVException::Status);
    const bool allow = SecondInstanceOpened(myAllowMultiples);
    // Either the constructor flag or the hook's answer lets this copy run; the hook is asked even
    // when multiple copies are allowed. Letting the copy in deletes both tracking files.
    if (myAllowMultiples || allow) {
        QFile::remove(myOldTrackingFile);
        QFile::remove(myTrackingFile);
        return;
    }
    myDontDeleteTracker = true;
    // QuittingNow propagates out of startupCheck and so out of the subclass constructor.
    throw QuittingNow();
}

KestrixCrashWatcher::KestrixCrashWatcher() : OVCrashWatcher("Kestrix", "Kestrix 2", false) {
    // The check runs here rather than in the base constructor so that the virtual call to
    // SecondInstanceOpened reaches this class's override, not the base version.
    startupCheck();
}

bool KestrixCrashWatcher::SecondInstanceOpened(bool /*allowMultiples*/) {
    const QString answer = sheetDialog::Ask(
        QStringLiteral("It looks like you have opened a second copy of Kestrix. Running two "
                       "copies of Kestrix can cause problems."),
        QStringLiteral("caution"),
        QStringLiteral("D:%1|%2").arg(QLatin1String(kQuitThisCopy), QLatin1String(kLetMeIn)), false,
        nullptr,
        QStringLiteral("You should probably quit this copy of Kestrix and then quit any old "
                       "copies you have running before trying to launch this one. If you are "
                       "certain that no other copies of Kestrix are running, then this may be a "
                       "false alarm, and you can click 'Let Me In'."));
    // Only the Quit This Copy answer, compared ignoring case, refuses the copy; any other text,
    // including an empty one, lets it run.
    return answer.compare(QLatin1String(kQuitThisCopy), Qt::CaseInsensitive) != 0;
}
