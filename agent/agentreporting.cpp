/*
 * Runs ReportingService for the agent. It replaces the account-error hook, listens to the outgoing
 * mail's broadcaster, and turns that broadcaster's all-sent event into a list refresh for every
 * connected program.
 */
#include "agent/agentreporting.h"

#include "agent/clientlinks.h"
#include "core/asciicase.h"
#include "link/linkcodes.h"
#include "retrieval/accounterror.h"

namespace {

// A send error reaches the desktop as an AccountError with the server's code and text.
OutgoingMail::Hooks withAccountErrors(OutgoingMail::Hooks hooks) {
    // Overrides any accountError the caller set; the server's code and text go into the
    // AccountError.
    hooks.accountError = [](int code, const std::string& text) {
        return OVVariant(std::make_shared<AccountError>(text, true, code));
    };
    return hooks;
}

} // namespace

AgentReporting::AgentReporting(std::weak_ptr<ClientLinks> links, OutgoingMail::Hooks hooks,
                               OVClock& clock)
    : myLinks(std::move(links)), myService(withAccountErrors(std::move(hooks)), {}, clock) {
    // The listener is registered before start(), so events the service raises while starting are
    // already heard.
    OVEventGlobals::ListenTo(this, &myService.outgoing());
    myService.start();
}

AgentReporting::~AgentReporting() {
    // The globals hold a raw pointer to this listener, so it must be removed before the object
    // goes.
    OVEventGlobals::stopListening(this);
}

void AgentReporting::handleOVEvent(const OVEventPtr& event,
                                   OVBroadcasterInterface* /*broadcaster*/) {
    // The name is compared without regard to ASCII case; every other event is ignored.
    if (!OVAsciiCase::equal(event->name(), OutgoingMail::kAllSentEvent))
        return;
    // The links can be destroyed before reporting is; then the refresh is dropped.
    if (const auto links = myLinks.lock())
        links->sendTextToEveryClient(LinkCodes::ListUpdated, {});
}
