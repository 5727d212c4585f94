/*
 * Gathers fetch events from any thread into three flags under myLock and lets the log-in's thread
 * wait on them. Every wait ends at its condition, at myDeadline or at a stop request on myStop,
 * whichever comes first.
 */
#include "localmail/fetchwait.h"

void KXFetchWait::hear(KXProxyFetch::Event event) {
    {
        std::lock_guard guard(myLock);
        switch (event) {
        case KXProxyFetch::Event::LoggedOn:
            myLoggedOn = true;
            break;
        case KXProxyFetch::Event::LogOnRefused:
            myRefused = true;
            break;
        case KXProxyFetch::Event::Stopped:
            myStopped = true;
            break;
        }
    }
    // Notified after the lock is released, so woken waiters can take it at once.
    myChanged.notify_all();
}

template <typename Done> void KXFetchWait::waitUntil(Done done) {
    std::unique_lock guard(myLock);
    (void)myChanged.wait_until(guard, myStop, myDeadline, done);
}

bool KXFetchWait::loggedOn() {
    waitUntil([this] { return myLoggedOn || myRefused || myStopped; });
    std::lock_guard guard(myLock);
    // A refusal outweighs a logon heard before it, and a deadline with no event gives false.
    return myLoggedOn && !myRefused;
}

void KXFetchWait::untilStopped() {
    waitUntil([this] { return myStopped; });
}
