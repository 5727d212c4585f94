#include "core/timercontrol.h"

#include <QMetaObject>
#include <QThread>
#include <QTimer>

namespace {

void call(QTimer& timer, const char* slot) {
    QMetaObject::invokeMethod(&timer, slot,
                              timer.thread() == QThread::currentThread() ? Qt::DirectConnection
                                                                         : Qt::QueuedConnection);
}

} // namespace

namespace OVTimerControl {

void start(QTimer& timer) {
    call(timer, "start");
}

void stop(QTimer& timer) {
    call(timer, "stop");
}

} // namespace OVTimerControl
