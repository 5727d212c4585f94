/*
 * Keeps the list of posted calls and drains it on the main thread, with at most one queued wake-up
 * at a time.
 */
#include "retrieval/mainthreadcalls.h"

#include <QCoreApplication>
#include <QMetaObject>

OVMainThreadCalls::OVMainThreadCalls() {
    moveToThread(QCoreApplication::instance()->thread());
}

OVMainThreadCalls& OVMainThreadCalls::instance() {
    // Never deleted: calls may still be posted while the program ends.
    static OVMainThreadCalls* const calls = new OVMainThreadCalls;
    return *calls;
}

void OVMainThreadCalls::post(std::function<void()> call) {
    bool schedule = false;
    {
        std::lock_guard lock(myLock);
        myCalls.push_back(std::move(call));
        // Only the post that finds the flag clear queues runWaiting; later ones join that batch.
        schedule = !std::exchange(myScheduled, true);
    }
    if (schedule)
        QMetaObject::invokeMethod(this, "runWaiting", Qt::QueuedConnection);
}

void OVMainThreadCalls::runWaiting() {
    std::deque<std::function<void()>> calls;
    {
        std::lock_guard lock(myLock);
        // Swapping under the lock and running outside it lets a call post again, which schedules a
        // fresh run.
        calls.swap(myCalls);
        myScheduled = false;
    }
    for (const auto& call : calls)
        call();
}
