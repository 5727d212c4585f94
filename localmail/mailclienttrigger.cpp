/*
 * Runs an e-mail program's beginFetch off the caller's thread: trigger stores the name under
 * myLock and starts myThread, whose run copies the latest name, passes the thread's stop token to
 * the script and logs any exception.
 */
#include "localmail/mailclienttrigger.h"

#include "core/log.h"
#include "localmail/mailclient.h"

MailClientTrigger::MailClientTrigger(OVAppleScript::Limits limits)
    : myLimits(limits), myThread([this] { run(); }) {}

void MailClientTrigger::trigger(std::string emailClient) {
    {
        std::lock_guard guard(myLock);
        myClient = std::move(emailClient);
    }
    myThread.start();
}

void MailClientTrigger::run() {
    std::string client;
    {
        std::lock_guard guard(myLock);
        client = myClient;
    }
    try {
        MailClientAS(client, myLimits).beginFetch(OVThread::stopToken());
    } catch (...) {
        OVLog::process(std::current_exception(), "MailClientTrigger.run", false);
    }
}
