#include "core/broadcastingtimer.h"

OVBroadcastingTimer::OVBroadcastingTimer(std::string name, int periodMilliseconds)
    : myName(std::move(name)) {
    OVEventGlobals::startBroadcasting(this);
    myTimer.setSingleShot(true);
    myTimer.setInterval(periodMilliseconds);
    // The handler touches nothing of this object after the broadcast, which may destroy it.
    QObject::connect(&myTimer, &QTimer::timeout, &myTimer, [this] {
        OVEventGlobals::broadcastEvent(this, std::make_shared<OVEvent>("TimerAction"));
    });
    myTimer.start();
}

OVBroadcastingTimer::~OVBroadcastingTimer() {
    OVEventGlobals::stopBroadcasting(this, false);
}
