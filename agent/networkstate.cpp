#include "agent/networkstate.h"

#include <QNetworkInformation>
#include <QNetworkInterface>

#include <algorithm>

namespace NetworkState {

namespace {

// Loaded once: the default backend, else any that reports reachability (on Linux the default is
// NetworkManager's, which a desktop without it lacks).
QNetworkInformation* information() {
    static const bool loaded =
        QNetworkInformation::loadDefaultBackend() ||
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    return loaded ? QNetworkInformation::instance() : nullptr;
}

bool anInterfaceIsUp() {
    const auto interfaces = QNetworkInterface::allInterfaces();
    return std::any_of(interfaces.begin(), interfaces.end(), [](const QNetworkInterface& network) {
        const auto flags = network.flags();
        return flags.testFlag(QNetworkInterface::IsUp) &&
               !flags.testFlag(QNetworkInterface::IsLoopBack);
    });
}

} // namespace

bool isUp() {
    if (const QNetworkInformation* info = information())
        return info->reachability() != QNetworkInformation::Reachability::Disconnected;
    return anInterfaceIsUp();
}

} // namespace NetworkState
