// Agent layer: the remote DNS filter follows its settings while the agent runs. A changed
// setting of the filter (its zone, server, port or the answers that mean listed) replaces the
// filter on the filtering thread, between two messages; the domain the desktop tests with is no
// part of the filter and changes nothing.
#pragma once

#include "core/events.h"

class RemoteFilterFollower final : public OVListenerInterface {
public:
    // Listens to the settings model.
    RemoteFilterFollower();
    ~RemoteFilterFollower() override;

    void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* broadcaster) override;
};
