#include "retrieval/mainthreadcalls.h"

#include <QCoreApplication>
#include <QMetaObject>

OVMainThreadCalls::OVMainThreadCalls() {
    moveToThread(QCoreApplication::instance()->thread());
}

OVMainThreadCalls::~OVMainThreadCalls() {
    // What the posting threads wrote is seen here through the lock.
    std::lock_guard lock(myLock);
    myCalls.clear();
}

void OVMainThreadCalls::post(std::function<void()> call) {
    bool schedule = false;
    {
        std::lock_guard lock(myLock);
        myCalls.push_back(std::move(call));
        schedule = !std::exchange(myScheduled, true);
    }
    if (schedule)
        QMetaObject::invokeMethod(this, "runWaiting", Qt::QueuedConnection);
}

void OVMainThreadCalls::runWaiting() {
    std::deque<std::function<void()>> calls;
    {
        std::lock_guard lock(myLock);
        calls.swap(myCalls);
        myScheduled = false;
    }
    for (const auto& call : calls)
        call();
}

OVMainThreadCallsPtr ovMainThreadCalls() {
    return {new OVMainThreadCalls, [](OVMainThreadCalls* calls) { calls->deleteLater(); }};
}
