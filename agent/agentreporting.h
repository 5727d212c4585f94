// Agent layer: spam reporting and outgoing mail as the agent runs them. The launch makes it
// after the settings switch to deferred saving; from then on the messages left in the report
// queue by an earlier run are sent, the automatic reports follow "autoRevenge", an account's
// send error carries an AccountError, and every connected program hears 801 once all mail is
// sent (nothing, apart from a debug line, when none is connected). Main thread only.
#pragma once

#include "core/events.h"
#include "reporting/reportingservice.h"

#include <memory>

class ClientLinks;

class AgentReporting final : public OVListenerInterface {
public:
    // hooks.accountError is the agent's own; the others are passed on.
    AgentReporting(std::weak_ptr<ClientLinks> links, OutgoingMail::Hooks hooks, OVClock& clock);
    ~AgentReporting() override;

    [[nodiscard]] ReportingService& service() noexcept { return myService; }

    void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* broadcaster) override;

private:
    std::weak_ptr<ClientLinks> myLinks;
    ReportingService myService;
};
