/*
 * Starts, stops or updates a QTimer on the timer's own thread: a direct call when the caller
 * already runs there, otherwise a queued call that the timer's event loop runs later.
 */
#include "core/timercontrol.h"

#include <QMetaObject>
#include <QThread>
#include <QTimer>

namespace {

Qt::ConnectionType connectionTo(const QTimer& timer) {
    return timer.thread() == QThread::currentThread() ? Qt::DirectConnection : Qt::QueuedConnection;
}

void call(QTimer& timer, const char* slot) {
    QMetaObject::invokeMethod(&timer, slot, connectionTo(timer));
}

} // namespace

namespace OVTimerControl {

void start(QTimer& timer) {
    call(timer, "start");
}

void stop(QTimer& timer) {
    call(timer, "stop");
}

void update(QTimer& timer, std::function<void()> apply) {
    QMetaObject::invokeMethod(&timer, std::move(apply), connectionTo(timer));
}

} // namespace OVTimerControl
