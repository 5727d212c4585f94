// Core layer: the clock behind schedules. Schedules recognise that the computer slept by the
// gap between two ticks, so their clock must keep counting while it sleeps: the system clock
// here is CLOCK_BOOTTIME (monotonic, and it includes time suspended). Tests use a manual clock
// and drive schedules without waiting.
#pragma once

#include <QDateTime>
#include <mutex>

class OVClock {
public:
    virtual ~OVClock() = default;
    // Seconds since a fixed origin of this clock.
    [[nodiscard]] virtual double now() const = 0;
    // The local date and time of a reading of this clock, for messages.
    [[nodiscard]] virtual QDateTime dateTimeAt(double seconds) const;
};

class OVSystemClock : public OVClock {
public:
    [[nodiscard]] double now() const override;
    // The process-wide instance.
    [[nodiscard]] static OVSystemClock& instance();
};

// A clock that moves only when told to; thread-safe.
class OVManualClock : public OVClock {
public:
    explicit OVManualClock(double start = 0,
                           QDateTime origin = QDateTime(QDate(2024, 1, 1), QTime(12, 0)));
    [[nodiscard]] double now() const override;
    [[nodiscard]] QDateTime dateTimeAt(double seconds) const override;
    void set(double seconds);
    void advance(double seconds);

private:
    mutable std::mutex myLock;
    double myNow;
    const QDateTime myOrigin; // the date and time at reading 0
};
