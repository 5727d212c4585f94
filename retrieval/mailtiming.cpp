/*
 * Turns the timing numbers into durations.
 */
#include "retrieval/mailtiming.h"

#include <algorithm>
#include <cmath>

int ovFetchTimeoutSeconds(double size) {
    const double seconds = std::floor(size / 1048576.0 * 480.0) + 20;
    return static_cast<int>(std::clamp(seconds, 90.0, 1e9));
}

std::chrono::milliseconds OVMailTiming::scaled(double seconds) const {
    // Rounded to whole milliseconds and at least 1, so a tiny scale never gives a zero time-out.
    return std::chrono::milliseconds(std::max<long long>(1, std::llround(seconds * 1000 * scale)));
}
