#include "core/events.h"

#include "core/log.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <unordered_map>

namespace {

struct Registry {
    std::mutex lock;
    std::unordered_map<OVBroadcasterInterface*, std::vector<OVListenerInterface*>> groups;
    // Insertion-ordered; a listener appears at most once, with the last name it was given.
    std::vector<std::pair<OVListenerInterface*, std::string>> orphans;
    ~Registry();
};

// Objects with static storage may detach after the registry itself was destroyed at exit;
// this flag (trivially destructible) tells them there is nothing left to detach from.
std::atomic<bool> gRegistryGone{false};

Registry::~Registry() {
    gRegistryGone = true;
}

Registry* registry() {
    static Registry instance;
    return gRegistryGone ? nullptr : &instance;
}

void eraseListener(std::vector<OVListenerInterface*>& listeners,
                   const OVListenerInterface* listener) {
    std::erase(listeners, listener);
}

void eraseOrphan(Registry& r, const OVListenerInterface* listener) {
    std::erase_if(r.orphans, [listener](const auto& entry) { return entry.first == listener; });
}

void rememberOrphan(Registry& r, OVListenerInterface* listener, const std::string& name) {
    if (name.empty())
        return;
    for (auto& entry : r.orphans) {
        if (entry.first == listener) {
            entry.second = name;
            return;
        }
    }
    r.orphans.emplace_back(listener, name);
}

// Runs body; an error gets the location added and is raised again.
template <typename Body> void withLocation(std::string_view location, Body&& body) {
    try {
        body();
    } catch (...) {
        OVLog::process(std::current_exception(), location, true);
    }
}

} // namespace

// Marks a delivery to one listener as running on this thread. Entered only while the registry
// lock is held, so that stopListening() (which takes the lock first) sees every delivery that
// can still start. It holds the listener's gate, not the listener: the listener may be gone
// when the delivery ends.
class OVDeliveryGuard {
public:
    explicit OVDeliveryGuard(const OVListenerInterface* listener) : myGate(listener->myGate) {
        std::lock_guard gate(myGate->lock);
        myGate->threads.push_back(std::this_thread::get_id());
    }
    ~OVDeliveryGuard() {
        std::lock_guard gate(myGate->lock);
        auto& threads = myGate->threads;
        threads.erase(std::find(threads.begin(), threads.end(), std::this_thread::get_id()));
        myGate->idle.notify_all();
    }
    OVDeliveryGuard(const OVDeliveryGuard&) = delete;
    OVDeliveryGuard& operator=(const OVDeliveryGuard&) = delete;

private:
    std::shared_ptr<OVListenerInterface::DeliveryGate> myGate;
};

// Waits until no other thread is delivering to the listener. Deliveries on this thread (the
// listener detaching or destroying itself from inside its own handler) do not count.
void waitForDeliveries(OVListenerInterface* listener) {
    OVListenerInterface::DeliveryGate& gate = *listener->myGate;
    std::unique_lock lock(gate.lock);
    const auto self = std::this_thread::get_id();
    gate.idle.wait(lock, [&] {
        return std::all_of(gate.threads.begin(), gate.threads.end(),
                           [self](std::thread::id id) { return id == self; });
    });
}

OVBroadcasterInterface::~OVBroadcasterInterface() {
    try {
        OVEventGlobals::stopBroadcasting(this, false);
    } catch (...) {
        // A destructor must not raise; the registry entry is gone either way.
    }
}

OVListenerInterface::~OVListenerInterface() {
    if (Registry* r = registry()) {
        std::lock_guard guard(r->lock);
        for (auto& [broadcaster, listeners] : r->groups)
            eraseListener(listeners, this);
        eraseOrphan(*r, this);
    }
    waitForDeliveries(this);
}

bool OVListenerGroup::contains(const OVListenerInterface* listener) const {
    return std::find(listeners.begin(), listeners.end(), listener) != listeners.end();
}

namespace OVEventGlobals {

void ListenTo(OVListenerInterface* listener, OVBroadcasterInterface* broadcaster) {
    if (!broadcaster)
        return;
    withLocation("global:AddListener", [&] {
        Registry* r = registry();
        if (!r)
            return;
        // Another thread may stop the broadcaster between registering it and attaching the
        // listener; it is then registered again, as if this call had come after the stop.
        constexpr int kAttempts = 3;
        for (int attempt = 1;; ++attempt) {
            startBroadcasting(broadcaster);
            std::lock_guard guard(r->lock);
            const auto group = r->groups.find(broadcaster);
            if (group == r->groups.end()) {
                if (attempt < kAttempts)
                    continue;
                OVLog::Assert(
                    false, "OVEventGlobals.ListenTo: the group was nil; something bad has happened",
                    OVException::Developer);
                return;
            }
            withLocation("OVListenerGroup.addListener", [&] {
                if (std::find(group->second.begin(), group->second.end(), listener) ==
                    group->second.end())
                    group->second.push_back(listener);
            });
            break;
        }
        broadcaster->listenerAdded(listener);
    });
}

void startBroadcasting(OVBroadcasterInterface* broadcaster) {
    withLocation("global:startBroadcaster", [&] {
        Registry* r = registry();
        if (!r)
            return;
        {
            std::lock_guard guard(r->lock);
            if (!r->groups.try_emplace(broadcaster).second)
                return;
        }
        reconnectToOrphans(broadcaster);
    });
}

void stopListening(OVListenerInterface* listener) {
    withLocation("global:removeListener", [&] {
        Registry* r = registry();
        if (!r)
            return;
        {
            std::lock_guard guard(r->lock);
            // A named reference, not a structured binding: Clang 14 cannot capture those.
            for (auto& group : r->groups) {
                auto& listeners = group.second;
                withLocation("OVListenerGroup.removeListener",
                             [&] { eraseListener(listeners, listener); });
            }
        }
        waitForDeliveries(listener);
    });
}

void stopBroadcasting(OVBroadcasterInterface* broadcaster, bool rememberOrphans) {
    withLocation("global:stopBroadcaster", [&] {
        Registry* r = registry();
        if (!r)
            return;
        // Asked before taking the lock: the name is the broadcaster's own code.
        const std::string name =
            rememberOrphans ? broadcaster->getBroadcasterName() : std::string();
        std::lock_guard guard(r->lock);
        const auto group = r->groups.find(broadcaster);
        if (group == r->groups.end())
            return;
        withLocation("OVListenerGroup.removeAllListeners", [&] {
            auto& listeners = group->second;
            while (!listeners.empty()) {
                OVListenerInterface* listener = listeners.back();
                listeners.pop_back();
                if (rememberOrphans)
                    withLocation("rememberOrphanedListener",
                                 [&] { rememberOrphan(*r, listener, name); });
            }
        });
        r->groups.erase(group);
    });
}

std::shared_ptr<const OVListenerGroup> getBroadcastersGroup(OVBroadcasterInterface* broadcaster) {
    std::shared_ptr<const OVListenerGroup> result;
    withLocation("global:getBroadcastersGroup", [&] {
        Registry* r = registry();
        if (!r)
            return;
        std::lock_guard guard(r->lock);
        const auto group = r->groups.find(broadcaster);
        if (group == r->groups.end())
            return;
        auto snapshot = std::make_shared<OVListenerGroup>();
        snapshot->broadcaster = broadcaster;
        snapshot->listeners = group->second;
        result = std::move(snapshot);
    });
    return result;
}

bool isBroadcasting(OVBroadcasterInterface* broadcaster) {
    Registry* r = registry();
    if (!r)
        return false;
    std::lock_guard guard(r->lock);
    return r->groups.contains(broadcaster);
}

void broadcastEvent(OVBroadcasterInterface* broadcaster, const OVEventPtr& event) {
    withLocation("global:broadcastEvent", [&] {
        Registry* r = registry();
        if (!r)
            return;
        // The group is read again before every step, so listeners that come and go during a
        // delivery shift the indices exactly as they would in one list.
        for (std::size_t i = 0;; ++i) {
            std::optional<OVDeliveryGuard> delivering;
            OVListenerInterface* listener = nullptr;
            withLocation("OVListenerGroup.broadcastEvent", [&] {
                std::lock_guard guard(r->lock);
                const auto group = r->groups.find(broadcaster);
                if (group == r->groups.end() || i >= group->second.size())
                    return;
                listener = group->second[i];
                delivering.emplace(listener);
            });
            if (!listener)
                return;
            try {
                listener->handleOVEvent(event, broadcaster);
            } catch (...) {
                OVLog::process(std::current_exception(),
                               "OVListenerGroup.broadcastEvent Listener: " + std::to_string(i),
                               false);
            }
        }
    });
}

void broadcastEvent(OVBroadcasterInterface* broadcaster, const OVEventPtr& event,
                    OVListenerInterface* listener) {
    withLocation("global:broadcastEvent", [&] {
        Registry* r = registry();
        if (!r || !listener)
            return;
        std::optional<OVDeliveryGuard> delivering;
        {
            std::lock_guard guard(r->lock);
            if (!r->groups.contains(broadcaster))
                return;
            delivering.emplace(listener);
        }
        withLocation("OVListenerGroup.broadcastEvent to one listener",
                     [&] { listener->handleOVEvent(event, broadcaster); });
    });
}

void rememberOrphanedListener(OVBroadcasterInterface* broadcaster, OVListenerInterface* listener) {
    withLocation("rememberOrphanedListener", [&] {
        const std::string name = broadcaster->getBroadcasterName();
        if (Registry* r = registry()) {
            std::lock_guard guard(r->lock);
            rememberOrphan(*r, listener, name);
        }
    });
}

void reconnectToOrphans(OVBroadcasterInterface* broadcaster) {
    Registry* r = registry();
    if (!r)
        return;
    const std::string name = broadcaster->getBroadcasterName();
    std::vector<OVListenerInterface*> found;
    {
        std::lock_guard guard(r->lock);
        for (std::size_t i = r->orphans.size(); i-- > 0;) {
            if (!OVAsciiCase::equal(r->orphans[i].second, name))
                continue;
            found.push_back(r->orphans[i].first);
            r->orphans.erase(r->orphans.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    for (OVListenerInterface* listener : found)
        ListenTo(listener, broadcaster);
}

bool isOrphan(const OVListenerInterface* listener) {
    Registry* r = registry();
    if (!r)
        return false;
    std::lock_guard guard(r->lock);
    return std::any_of(r->orphans.begin(), r->orphans.end(),
                       [listener](const auto& entry) { return entry.first == listener; });
}

void processEventError(std::exception_ptr error, std::string_view location, bool reraise) {
    OVLog::process(std::move(error), location, reraise);
}

} // namespace OVEventGlobals
