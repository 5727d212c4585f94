/*
 * Supplies the readings behind OVClock: the system clock reads CLOCK_BOOTTIME as seconds in a
 * double, and the manual clock holds a value under a mutex that only set and advance change. The
 * base dateTimeAt shifts the current local time by the gap between the reading and now; the manual
 * clock instead adds the reading to its fixed origin.
 */
#include "core/clock.h"

#include <cmath>
#include <ctime>

QDateTime OVClock::dateTimeAt(double seconds) const {
    const double ahead = seconds - now();
    return QDateTime::currentDateTime().addMSecs(std::llround(ahead * 1000));
}

double OVSystemClock::now() const {
    timespec reading{};
    clock_gettime(CLOCK_BOOTTIME, &reading);
    return static_cast<double>(reading.tv_sec) + static_cast<double>(reading.tv_nsec) / 1e9;
}

OVSystemClock& OVSystemClock::instance() {
    static OVSystemClock clock;
    return clock;
}

OVManualClock::OVManualClock(double start, QDateTime origin)
    : myNow(start), myOrigin(std::move(origin)) {}

double OVManualClock::now() const {
    std::lock_guard guard(myLock);
    return myNow;
}

QDateTime OVManualClock::dateTimeAt(double seconds) const {
    return myOrigin.addMSecs(std::llround(seconds * 1000));
}

void OVManualClock::set(double seconds) {
    std::lock_guard guard(myLock);
    myNow = seconds;
}

void OVManualClock::advance(double seconds) {
    std::lock_guard guard(myLock);
    myNow += seconds;
}
