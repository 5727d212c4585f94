// Local mail layer: tells an e-mail program to check its mail (its script's beginFetch) on a
// worker thread of its own, so that the caller (the agent's main thread) never waits for the
// script. A request while one runs asks for exactly one more run after it, with the latest
// name. Destroying the trigger stops a running script and waits for its thread.
#pragma once

#include "core/thread.h"
#include "localmail/scriptrunner.h"

#include <mutex>
#include <string>

class MailClientTrigger {
public:
    explicit MailClientTrigger(OVAppleScript::Limits limits = {});

    // Asks the e-mail program of that name to fetch; returns at once. Failures are logged.
    void trigger(std::string emailClient);

private:
    void run();

    const OVAppleScript::Limits myLimits;
    std::mutex myLock; // guards myClient
    std::string myClient;
    OVThread myThread; // last: joined before the rest goes
};
