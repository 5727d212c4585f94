// Desktop layer: how the last run ended, and whether a second copy is starting. While the
// program runs it keeps a tracking file in its preferences folder ("<name> Crash Watcher.ovlock";
// earlier versions named it without the extension) and holds a lock file. At start:
// - the lock is held by a running copy: a second copy is starting; unless multiple copies are
//   allowed or a subclass lets it in, this copy quits (QuittingNow) and leaves the running
//   copy's tracking file alone;
// - no tracking file: the last run ended properly; the file is made;
// - a crash log of the program newer than the tracking file: the last run crashed; the log is
//   appended to "<name>.archive.crash.log", deleted and the crash reported to the user;
// - otherwise the last run ended without quitting properly, which is only logged.
// The tracking file is deleted when the watcher ends.
#pragma once

#include <QLockFile>
#include <QString>

#include <string>

class OVCrashWatcher {
public:
    OVCrashWatcher(const std::string& appName, const std::string& folderName, bool allowMultiples);
    virtual ~OVCrashWatcher();
    OVCrashWatcher(const OVCrashWatcher&) = delete;
    OVCrashWatcher& operator=(const OVCrashWatcher&) = delete;

    [[nodiscard]] const QString& crashTrackingFile() const noexcept { return myTrackingFile; }
    [[nodiscard]] const QString& oldCrashTrackingFile() const noexcept { return myOldTrackingFile; }
    [[nodiscard]] const QString& crashLogFile() const noexcept { return myCrashLog; }
    [[nodiscard]] QString archiveFile() const;

protected:
    // The start-up check; a subclass's constructor runs it once its hooks can answer.
    void startupCheck();
    // Hooks: true when the subclass dealt with it.
    virtual bool LastRunCrashed(const std::string& /*crashLog*/) { return false; }
    virtual bool LastRunQuitImproperly() { return false; }
    // True lets the second copy run.
    virtual bool SecondInstanceOpened(bool /*allowMultiples*/) { return false; }

private:
    void processCrashLog();
    void processBadQuit();
    void processSecondCopy();

    std::string myAppName;
    bool myAllowMultiples;
    bool myDontDeleteTracker = false;
    QString myTrackingFile;
    QString myOldTrackingFile;
    QString myCrashLog;
    QLockFile myRunLock;
};

// Kestrix's watcher: asks the user whether a second copy may run.
class KestrixCrashWatcher final : public OVCrashWatcher {
public:
    static constexpr const char* kQuitThisCopy = "Quit This Copy";
    static constexpr const char* kLetMeIn = "Let Me Into This Copy";

    KestrixCrashWatcher();

protected:
    bool SecondInstanceOpened(bool allowMultiples) override;
};
