/*
 * Filters log entries for the error window and hands the wanted ones to a presenter on the
 * application's thread. report may run on any thread: it drops entries while attaching or when
 * there is no application, applies wanted, records the message in a process-wide list under a
 * mutex, then queues a call carrying a copy of the entry and the log's text at that moment. The
 * presenter runs only if the context object still exists when the queued call runs.
 */
#include "desktop/errorwindowpopper.h"

#include "desktop/desktopapp.h"
#include "desktop/errorskiplist.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <mutex>

namespace {

std::mutex shownLock;
QStringList& shownMessages() {
    static QStringList messages;
    return messages;
}

} // namespace

OVErrorWindowPopper::OVErrorWindowPopper(int level, QObject* context, Presenter present)
    : OVLogEventHandler(levelFromSetting(level)), myContext(context),
      myPresent(std::move(present)) {
    // The entries the log remembers from before belong to the time before the program had
    // windows.
    myAttaching = true;
    attachToLog();
    myAttaching = false;
}

OVErrorWindowPopper::~OVErrorWindowPopper() {
    OVEventGlobals::stopListening(this);
}

int OVErrorWindowPopper::levelFromSetting(int stored) {
    // A stored value of 0 or below, which is what an absent setting gives, means Warning; any
    // positive value, such as 4, is used as it is.
    return stored <= 0 ? OVException::Warning : stored;
}

void OVErrorWindowPopper::setWindowLevel(int level) {
    setLevel(levelFromSetting(level));
    // The raw value is stored rather than the mapped level, so a stored 0 stays 0.
    OVDesktopApp::setDisplayPref("ErrorWindowLevel", level);
}

QStringList OVErrorWindowPopper::shown() {
    std::lock_guard guard(shownLock);
    return shownMessages();
}

bool OVErrorWindowPopper::wanted(const OVLogEntry& entry) {
    // Entries at Developer level and above pass only in debug mode.
    if (entry.level() >= OVException::Developer && !OVLog::debugMode())
        return false;
    // Entries without an error object skip this test; an error whose logOnly parameter is true is
    // never presented.
    if (const auto error = entry.err(); error && error->namedParameter(kLogOnly).toBool())
        return false;
    return !ErrorSkipList::isSkipped(entry.message());
}

void OVErrorWindowPopper::report(const OVLogEntry& entry) {
    QCoreApplication* app = QCoreApplication::instance();
    if (myAttaching || !app || !wanted(entry))
        return;
    {
        std::lock_guard guard(shownLock);
        shownMessages().append(QString::fromStdString(entry.message()));
    }
    // The shared copy lets the queued call own the entry after the caller's reference is gone; the
    // log text is read now so it matches the entry's time, not the time the call runs.
    auto copy = std::make_shared<OVLogEntry>(entry);
    // The context is only looked at on its own thread, which is the application's.
    QMetaObject::invokeMethod(
        app,
        [context = myContext, present = myPresent, copy, text = OVLog::log().text()] {
            // The captured QPointer becomes null if the context was destroyed before the queued
            // call runs, and then present is skipped.
            if (context)
                present(*copy, text);
        },
        Qt::QueuedConnection);
}
