// Core layer: events and listeners. A broadcaster does not know its receivers: one
// process-wide registry maps every broadcasting object to its group of listeners, and a
// broadcast reaches that group synchronously on the broadcasting thread.
//
// Invariants of the registry:
//  - one lock guards the registry and every group; it is never held while a listener or a
//    broadcaster's hook runs;
//  - a listener is entered for delivery only while the lock is held and it is still in the
//    group, and stopListening() waits for deliveries to it on other threads to finish, so a
//    listener that calls stopListening() in its destructor is never called after it died;
//  - a listener may destroy itself inside its own handler: the delivery touches nothing of it
//    once the handler has returned.
#pragma once

#include "core/dictionary.h"
#include "core/queueitem.h"
#include "core/variant.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class OVEvent : public OVObject {
public:
    OVEvent() : OVEvent("UntitledEvent") {}
    explicit OVEvent(std::string name) : myName(std::move(name)) {}

    [[nodiscard]] const std::string& name() const noexcept { return myName; }
    void setName(std::string name) { myName = std::move(name); }

    [[nodiscard]] std::vector<OVVariant>& parameters() noexcept { return myParameters; }
    [[nodiscard]] const std::vector<OVVariant>& parameters() const noexcept { return myParameters; }
    void addParameter(OVVariant value) { myParameters.push_back(std::move(value)); }

    [[nodiscard]] OVDictionary& namedParameters() noexcept { return myNamed; }
    [[nodiscard]] const OVDictionary& namedParameters() const noexcept { return myNamed; }
    // Null when absent; hasNamedParameter tells a stored null from an absent one.
    [[nodiscard]] OVVariant getNamedParameter(std::string_view name) const {
        return myNamed.value(name);
    }
    [[nodiscard]] bool hasNamedParameter(std::string_view name) const {
        return myNamed.hasKey(name);
    }
    void addNamedParameter(std::string_view name, OVVariant value) {
        myNamed.setValue(name, std::move(value));
    }

private:
    std::string myName;
    std::vector<OVVariant> myParameters;
    OVDictionary myNamed;
};
using OVEventPtr = std::shared_ptr<OVEvent>;

class OVListenerInterface;

class OVBroadcasterInterface {
public:
    virtual ~OVBroadcasterInterface(); // unregisters without remembering orphans
    // Called right after a listener was attached, to bring it up to date.
    virtual void listenerAdded(OVListenerInterface* /*listener*/) {}
    // A stable name under which orphaned listeners find a new broadcaster; empty: never.
    [[nodiscard]] virtual std::string getBroadcasterName() const { return {}; }
};

class OVListenerInterface {
public:
    OVListenerInterface() = default;
    OVListenerInterface(const OVListenerInterface&) = delete;
    OVListenerInterface& operator=(const OVListenerInterface&) = delete;
    // Detaches from every broadcaster and forgets the orphan entry. A listener whose handler
    // uses members of a subclass calls OVEventGlobals::stopListening(this) in its own
    // destructor, before those members go.
    virtual ~OVListenerInterface();
    virtual void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* broadcaster) = 0;

private:
    // The threads delivering to one listener. Shared with the deliveries themselves, so that a
    // delivery can close its entry after the listener destroyed itself inside its handler.
    struct DeliveryGate {
        std::mutex lock;
        std::condition_variable idle;
        std::vector<std::thread::id> threads;
    };

    friend class OVDeliveryGuard;
    friend void waitForDeliveries(OVListenerInterface*);
    const std::shared_ptr<DeliveryGate> myGate = std::make_shared<DeliveryGate>();
};

// A snapshot of the listeners of one broadcaster, in delivery order.
class OVListenerGroup {
public:
    OVBroadcasterInterface* broadcaster = nullptr;
    std::vector<OVListenerInterface*> listeners;

    [[nodiscard]] std::size_t count() const noexcept { return listeners.size(); }
    [[nodiscard]] bool contains(const OVListenerInterface* listener) const;
};

namespace OVEventGlobals {

void ListenTo(OVListenerInterface* listener, OVBroadcasterInterface* broadcaster);
void startBroadcasting(OVBroadcasterInterface* broadcaster);
void stopListening(OVListenerInterface* listener);
void stopBroadcasting(OVBroadcasterInterface* broadcaster, bool rememberOrphans);
[[nodiscard]] std::shared_ptr<const OVListenerGroup>
getBroadcastersGroup(OVBroadcasterInterface* broadcaster);
[[nodiscard]] bool isBroadcasting(OVBroadcasterInterface* broadcaster);
void broadcastEvent(OVBroadcasterInterface* broadcaster, const OVEventPtr& event);
void broadcastEvent(OVBroadcasterInterface* broadcaster, const OVEventPtr& event,
                    OVListenerInterface* listener);
void rememberOrphanedListener(OVBroadcasterInterface* broadcaster, OVListenerInterface* listener);
void reconnectToOrphans(OVBroadcasterInterface* broadcaster);
[[nodiscard]] bool isOrphan(const OVListenerInterface* listener);
// Hands the current exception to OVLog::process.
void processEventError(std::exception_ptr error, std::string_view location, bool reraise);

} // namespace OVEventGlobals

// Carries one broadcast over to the thread of the queue it is added to.
class OVEventBroadcaster : public QueuableItem {
public:
    OVEventBroadcaster(OVEventPtr event, OVBroadcasterInterface* broadcaster)
        : myEvent(std::move(event)), myBroadcaster(broadcaster) {}
    void processInQueue() override { OVEventGlobals::broadcastEvent(myBroadcaster, myEvent); }
    [[nodiscard]] std::string itemDescription() const override { return {}; }
    void stop() override {}

private:
    OVEventPtr myEvent;
    OVBroadcasterInterface* myBroadcaster;
};
