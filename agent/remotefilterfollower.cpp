/*
 * Listens to the settings model and reloads the remote filters on a ModelKeyChanged event whose
 * key is one of the four remote-filter keys. Keys are matched through OVAsciiCase::equal. Any
 * other key or event name is ignored.
 */
#include "agent/remotefilterfollower.h"

#include "core/asciicase.h"
#include "filter/filteringqueue.h"
#include "model/coremodels.h"
#include "model/settings.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array kFilterKeys{SettingsKeys::RemoteFilterZone, SettingsKeys::RemoteFilterServer,
                                 SettingsKeys::RemoteFilterPort, SettingsKeys::RemoteFilterListed};

bool isFilterKey(const std::string& key) {
    return std::any_of(kFilterKeys.begin(), kFilterKeys.end(), [&key](const char* filterKey) {
        return OVAsciiCase::equal(key, filterKey);
    });
}

} // namespace

RemoteFilterFollower::RemoteFilterFollower() {
    // The subscription is to the model that SettingsModel() returns at construction, and it lasts
    // until destruction.
    OVEventGlobals::ListenTo(this, CoreModels::SettingsModel().get());
}

RemoteFilterFollower::~RemoteFilterFollower() {
    OVEventGlobals::stopListening(this);
}

void RemoteFilterFollower::handleOVEvent(const OVEventPtr& event,
                                         OVBroadcasterInterface* /*broadcaster*/) {
    if (OVAsciiCase::equal(event->name(), "ModelKeyChanged") &&
        isFilterKey(event->getNamedParameter("key").toString()))
        FilteringObjects::reloadRemoteFilters();
}
