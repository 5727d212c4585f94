/*
 * Wraps every event delivery so that an exception from a handler goes to the log's
 * unhandled-exception path and the event counts as handled.
 */
#include "desktop/application.h"

#include "core/log.h"

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        OVLog::HandleUnhandledException(std::current_exception());
        return true;
    }
}
