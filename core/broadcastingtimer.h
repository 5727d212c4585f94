// Core layer: a one-shot timer that broadcasts "TimerAction" when it fires, by default on the
// next turn of the event loop. It lets code leave the current call chain and carry on from the
// event loop; listeners may destroy the timer from inside their handler.
#pragma once

#include "core/events.h"

#include <QTimer>
#include <string>

class OVBroadcastingTimer : public OVBroadcasterInterface {
public:
    explicit OVBroadcastingTimer(std::string name, int periodMilliseconds = 1);
    ~OVBroadcastingTimer() override;
    OVBroadcastingTimer(const OVBroadcastingTimer&) = delete;
    OVBroadcastingTimer& operator=(const OVBroadcastingTimer&) = delete;

    [[nodiscard]] const std::string& name() const noexcept { return myName; }
    [[nodiscard]] bool isActive() const { return myTimer.isActive(); }
    [[nodiscard]] std::string getBroadcasterName() const override { return myName; }

private:
    const std::string myName;
    QTimer myTimer;
};
