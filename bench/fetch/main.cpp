// bench_fetch: the agent's engine collecting one POP3 or IMAP mailbox once - the account, its
// session, the filtering queue and the UID table - as the fetch benchmark (bench/fetch/run)
// starts it.
//
//   bench_fetch PORT USER CAFILE [pop3|imap]      (the password on standard input; pop3 default)
//
// The data (trained classifier included) comes from XDG_CONFIG_HOME, XDG_DATA_HOME and
// XDG_STATE_HOME, the keyring from the session bus of the environment. The server is 127.0.0.1.
// Prints the seconds from the start of the fetch until every fetched message is filed and
// filtered, and how many messages were stored as good and as spam.
#include "core/events.h"
#include "filter/filteringqueue.h"
#include "model/coremodels.h"
#include "model/settings.h"
#include "persistence/recordset.h"
#include "retrieval/accountmodels.h"
#include "retrieval/accounts.h"
#include "retrieval/accountwatcher.h"
#include "retrieval/fetchsession.h"
#include "startup/programdata.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

// Notes the end of the account's session: its plain "fetchStopped".
class SessionEnd : public OVListenerInterface {
public:
    explicit SessionEnd(AccountWatcher& watcher) { OVEventGlobals::ListenTo(this, &watcher); }
    ~SessionEnd() override { OVEventGlobals::stopListening(this); }
    void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* /*watcher*/) override {
        if (event->name() == "fetchStopped" && !event->hasNamedParameter("hasError"))
            ended = true;
        if (event->getNamedParameter("haserror").toBool())
            error = event->getNamedParameter("errormessage").toString();
    }
    bool ended = false;
    std::string error;
};

std::int64_t count(const std::string& where) {
    return CoreModels::emailDatabase()
        ->select({"select count(*) as n from email where " + where, {}})
        .field("n")
        .toInt64();
}

AccountRecordPtr account(int type, int port, const std::string& user, const std::string& password) {
    auto record =
        std::dynamic_pointer_cast<AccountRecord>(AccountModels::accountsTable()->getNewRecord());
    record->setDescription("bench");
    record->setAccountType(type);
    record->setUsername(user);
    record->setMailserver("127.0.0.1");
    record->setOriginalPort(port);
    record->setUseCustomPort(true);
    record->save();
    record->setPassword(password);
    record->save();
    return record;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string protocol = argc == 5 ? argv[4] : "pop3";
    if ((argc != 4 && argc != 5) || (protocol != "pop3" && protocol != "imap")) {
        std::cerr << "usage: bench_fetch PORT USER CAFILE [pop3|imap]  (password on standard "
                     "input)\n";
        return 2;
    }
    std::string password;
    std::getline(std::cin, password);
    ProgramData::open();
    FetchSessions::install();
    FilteringObjects::loadFilters(ProgramData::ownAddresses);
    CoreModels::SettingsModel()->setValue(std::string(SettingsKeys::CAFile), std::string(argv[3]));
    const int type = protocol == "imap" ? AccountRecordCore::IMAP : AccountRecordCore::POP3;
    const AccountRecordPtr mailbox = account(type, std::stoi(argv[1]), argv[2], password);
    AccountWatcher watcher(AccountModels::accountsModel(), AccountModels::outgoingAccountsModel());
    SessionEnd end(watcher);

    QElapsedTimer clock;
    clock.start();
    watcher.startFetchingAll(true);
    while (!end.ended)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    (void)FilteringObjects::queue().wait(std::chrono::hours(1));
    const double seconds = double(clock.elapsed()) / 1000.0;

    const std::int64_t spam = count("status >= 7 and status <= 12");
    std::printf("seconds %.2f\nstored %lld\ngood %lld\nspam %lld\nwaiting %lld\n", seconds,
                static_cast<long long>(count("1 = 1")), static_cast<long long>(count("status < 7")),
                static_cast<long long>(spam), static_cast<long long>(count("status = 30")));
    if (!end.error.empty())
        std::printf("error %s\n", end.error.c_str());
    FilteringObjects::shutdown();
    return end.error.empty() ? 0 : 1;
}
