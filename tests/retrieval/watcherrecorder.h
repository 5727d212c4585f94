// Test support for the account watcher: a listener that keeps every event the watcher passes on,
// and seams that record what the watcher asked of the program.
#pragma once

#include "core/events.h"
#include "retrieval/accountwatcher.h"

#include <mutex>
#include <string>
#include <vector>

namespace KestrixTest {

class WatcherRecorder : public OVListenerInterface {
public:
    explicit WatcherRecorder(AccountWatcher& watcher) { OVEventGlobals::ListenTo(this, &watcher); }
    ~WatcherRecorder() override { OVEventGlobals::stopListening(this); }

    void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* /*watcher*/) override {
        std::lock_guard guard(myLock);
        myEvents.push_back(event);
    }
    [[nodiscard]] std::vector<OVEventPtr> events() const {
        std::lock_guard guard(myLock);
        return myEvents;
    }
    // The events that one account sent ("recordID"), in order; not the models' news of it.
    [[nodiscard]] std::vector<OVEventPtr> of(std::int64_t account) const {
        std::vector<OVEventPtr> found;
        for (const auto& event : events())
            if (event->getNamedParameter("recordID").toInt64() == account &&
                !event->name().ends_with("RecordsChanged"))
                found.push_back(event);
        return found;
    }
    [[nodiscard]] std::vector<std::string> namesOf(std::int64_t account) const {
        std::vector<std::string> names;
        for (const auto& event : of(account))
            names.push_back(event->name());
        return names;
    }
    // The account's "fetchStopped" events that carry no error and no cancel: one per session.
    [[nodiscard]] int closingStops(std::int64_t account) const {
        int closing = 0;
        for (const auto& event : of(account))
            closing += event->name() == "fetchStopped" && !event->hasNamedParameter("hasError") &&
                       !event->getNamedParameter("userCancelled").toBool();
        return closing;
    }

private:
    mutable std::mutex myLock;
    std::vector<OVEventPtr> myEvents;
};

// What the watcher asked of the program through its seams.
struct RecordedSeams {
    std::vector<bool> schedules;
    std::vector<std::string> triggered;

    void install() {
        AccountWatcher::setSeams({
            .schedules = [this](bool on) { schedules.push_back(on); },
            .triggerClient =
                [this](const std::string& client) { triggered.push_back("beginFetch " + client); },
        });
    }
    ~RecordedSeams() { AccountWatcher::setSeams({}); }
};

} // namespace KestrixTest
