#include "agent/agentapp.h"

#include "agent/mailservices.h"
#include "core/folders.h"
#include "core/log.h"
#include "filter/filteringqueue.h"
#include "localmail/mailclientsmodule.h"
#include "localmail/mailclienttrigger.h"
#include "retrieval/accountwatcher.h"
#include "retrieval/fetchsession.h"
#include "startup/programdata.h"

namespace {
constexpr const char* kBugReportAddress = "kestrix-bugs@orvalemedia.example";

// The account watcher hears each outgoing account's send errors and passes them on to the
// programs connected to the agent.
OutgoingMail::Hooks outgoingMailHooks() {
    OutgoingMail::Hooks hooks;
    hooks.senderMade = [](OVBroadcasterInterface& sender) {
        OVEventGlobals::ListenTo(&AccountWatcher::main(), &sender);
    };
    return hooks;
}

} // namespace

KXAgentApp::KXAgentApp(int& argc, char** argv, std::unique_ptr<KXAgentProgram> program)
    : QCoreApplication(argc, argv),
      myProgram(program ? std::move(program) : std::make_unique<KXAgentProgram>()) {
    connect(&myQuitSignals, &OVQuitOnSignals::quitRequested, this,
            [] { QCoreApplication::quit(); });
}

KXAgentApp::~KXAgentApp() {
    myProgram->Close();
}

void KXAgentApp::SetStandardErrorHandling() {
    OVLog::AddHandler(std::make_shared<OVSystemConsolePrinter>());
    OVLog::setBugReportAddress(kBugReportAddress);
}

void KXAgentApp::open() {
    try {
        const std::string name = myProgram->Name();
        OVFramework::instance().setName(name.empty() ? "Untitled Application" : name);
        SetStandardErrorHandling();
        OVLog::AddDebugEntry("OVDesktopApp.Open - start");
        myProgram->Open();
    } catch (...) {
        OVLog::HandleUnhandledException(std::current_exception());
    }
    myPostLaunch = std::make_unique<QTimer>();
    myPostLaunch->setSingleShot(true);
    myPostLaunch->setInterval(1);
    connect(myPostLaunch.get(), &QTimer::timeout, this, &KXAgentApp::OpeningIsComplete);
    myPostLaunch->start();
}

void KXAgentApp::OpeningIsComplete() {
    OVLog::AddDebugEntry("OVDesktopApp.OpeningIsComplete - Start");
    // Deleted later: this runs inside the timer's own signal.
    myPostLaunch.release()->deleteLater();
    myProgram->OpenComplete();
    myLaunchComplete = true;
    OVLog::AddDebugEntry("OVDesktopApp.OpeningIsComplete - End");
}

bool KXAgentApp::notify(QObject* receiver, QEvent* event) {
    try {
        return QCoreApplication::notify(receiver, event);
    } catch (...) {
        OVLog::HandleUnhandledException(std::current_exception());
        return true;
    }
}

void KestrixAgent::Open() {
    ProgramData::open();
    // Set-ups without the desktop program get the e-mail programs' scripts too.
    MailClientsModule::MailClientModuleInit();
    FetchSessions::install();
    myModule = std::make_unique<AgentModule>(
        AgentModule::Services{std::make_shared<WatcherFetcher>(), std::make_shared<POPLocalMail>(),
                              std::make_shared<WatcherAccounts>(), outgoingMailHooks()});
    // The schedules rest while the accounts fetch; after a fetch of helper accounts the e-mail
    // program is told to check its mail, on the trigger's own thread.
    AccountWatcher::setSeams(
        {.schedules = [module =
                           myModule.get()](bool on) { module->schedules().setSchedulesOn(on); },
         .triggerClient = [trigger = std::make_shared<MailClientTrigger>()](
                              const std::string& client) { trigger->trigger(client); }});
    myModule->onAgentLaunch();
}

void KestrixAgent::Close() {
    AccountWatcher::setSeams({});
    if (myModule)
        myModule->startFetching(false, false);
    myModule.reset();
    FilteringObjects::shutdown();
}
