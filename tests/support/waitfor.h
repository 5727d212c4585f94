// Test support: waiting on the main thread while it goes on serving its events (sockets, timers,
// the calls other threads hand it).
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace KestrixTest {

// Serves the main thread's events until the condition holds or the time is up.
inline bool waitFor(const std::function<bool()>& condition, int milliseconds = 30000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace KestrixTest
