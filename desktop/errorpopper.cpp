/*
 * Shows log entries in non-modal message boxes on the main thread and records every message it
 * reports. report may run on any thread: it appends the message to a process-wide list under a
 * mutex, then queues present on the application object so the box is built on the application's
 * thread. The constructor drops entries delivered while it attaches to the log. Without an
 * application instance a message is still recorded but never shown.
 */
#include "desktop/errorpopper.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>

#include <mutex>

namespace {

std::mutex shownLock;
// A function-local static, built on first use, shared by every popper in the process and touched
// only under shownLock.
QStringList& shownMessages() {
    static QStringList messages;
    return messages;
}

void present(const QString& message, int level) {
    auto* box =
        new QMessageBox(level >= OVException::Error ? QMessageBox::Critical : QMessageBox::Warning,
                        QStringLiteral("Kestrix"), message, QMessageBox::Ok);
    box->setObjectName(QLatin1String(ErrorWindowPopper::kObjectName));
    // Nothing keeps the pointer, so the box deletes itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

} // namespace

ErrorWindowPopper::ErrorWindowPopper(int level) : OVLogEventHandler(level) {
    setMaximum(OVException::Error);
    // The entries the log remembers from before were shown by then, or belong to the time
    // before the program had windows.
    myAttaching = true;
    // report returns at once while myAttaching is set, so whatever attachToLog hands over is
    // dropped.
    attachToLog();
    myAttaching = false;
}

ErrorWindowPopper::~ErrorWindowPopper() {
    // Stops the log from calling report on a handler that is being destroyed.
    OVEventGlobals::stopListening(this);
}

QStringList ErrorWindowPopper::shown() {
    std::lock_guard guard(shownLock);
    // Returns a copy made under the lock, so callers can read it while other threads go on
    // appending.
    return shownMessages();
}

void ErrorWindowPopper::report(const OVLogEntry& entry) {
    if (myAttaching)
        return;
    const QString message = QString::fromStdString(entry.message());
    const int level = entry.level();
    {
        std::lock_guard guard(shownLock);
        shownMessages().append(message);
    }
    // Message and level are captured by value because the entry need not outlive this call; the
    // queued call runs later on the application's thread and never blocks the logging thread.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [message, level] { present(message, level); }, Qt::QueuedConnection);
}
