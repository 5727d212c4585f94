// Retrieval layer: the account watcher starts and stops the fetch of every account, counts the
// accounts whose session is under way, sums their progress, switches the program's schedules
// off while mail comes in and on again after, tells the user's e-mail program to fetch once a
// helper account (enabled, not proxied) was filtered, and passes every account event on to its
// own listeners in a form that can cross the local link (see flatten).
//
// Counting rests on the session's rule that every session ends with exactly one plain
// "fetchStopped": a stop caused by an error comes first with "hasError" and does not count, a
// cancelled one ("userCancelled") neither; the plain one counts down.
//
// The program installs two seams: the switch of its schedules and the trigger of the e-mail
// program (the control script named by the setting "EmailClientToTrigger"). Without them the
// watcher still counts and passes events on.
//
// The watcher lives on the main thread, where the accounts deliver their events.
#pragma once

#include "core/events.h"
#include "persistence/model.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

class AccountRecordFetchable;

class AccountWatcher : public OVListenerInterface, public OVBroadcasterInterface {
public:
    struct Seams {
        // Switches the program's schedules on (true) or off.
        std::function<void(bool on)> schedules;
        // Asks the e-mail program of that name to fetch its mail (its script's beginFetch).
        std::function<void(const std::string& emailClient)> triggerClient;
    };

    // Listens to both account models and to every account in them.
    AccountWatcher(OVModelPtr accounts, OVModelPtr outAccounts);
    ~AccountWatcher() override;

    // The program's watcher over the models "Accounts" and "OutAccounts", made on first use
    // (after the account models are set up), and its seams.
    [[nodiscard]] static AccountWatcher& main();
    static void setSeams(Seams seams);

    // Starts every enabled account at once, each in its own session.
    void startFetchingAll(bool userInitiated);
    void stopFetchingAll();
    [[nodiscard]] int NumberOfAccountsFetching() const { return myNumAcctsFetching; }
    [[nodiscard]] bool isFetching() const { return myNumAcctsFetching > 0; }

    [[nodiscard]] std::string getBroadcasterName() const override {
        return "UntitledAccountWatcher";
    }
    void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* broadcaster) override;

    // The event as it crosses the link: a "Record" object becomes "recordID"; an "Error"
    // becomes "haserror", "errormessage" and "errornumber" (nothing when it is null).
    [[nodiscard]] static OVEventPtr flatten(const OVEvent& event);

private:
    void listenToAccounts(const OVModelPtr& model, bool outgoing);
    void listenToRecord(const OVVariant& record, bool outgoing);
    void handleAccountEvent(const OVEventPtr& event, AccountRecordFetchable& account);
    void handleModelEvent(const OVEventPtr& event, bool outgoing);
    void fetchStopped(const OVEventPtr& event, AccountRecordFetchable& account);
    void progress(const OVEventPtr& event, std::int64_t account, bool maximum);
    void cleanupAfterFiltering(bool hasError, bool userCancelled);
    void switchSchedules(bool on) const;
    void passOn(const OVEvent& event);

    OVModelPtr myAccounts;
    OVModelPtr myOutAccounts;
    int myNumAcctsFetching = 0;
    std::map<std::int64_t, double> myAccountSizes;
    std::map<std::int64_t, double> myAccountMaxes;
    bool HelperAccountFiltered = false;
    bool myUserInitiated = false;
};
