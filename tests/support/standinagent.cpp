#include "tests/support/standinagent.h"

#include "core/asciicase.h"
#include "link/linkpaths.h"
#include "link/remoteevent.h"
#include "tests/support/waitfor.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace KestrixTest {

StandInAgent::StandInAgent()
    : myProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/kestrix-agent")) {}

StandInAgent::~StandInAgent() {
    stop();
}

bool StandInAgent::start() {
    myLock = std::make_unique<AgentLock>(LinkPaths::agentLock());
    myFinder = std::make_unique<OVRAIPCFinder>(LinkPaths::rendezvous(), "Kestrix Desktop");
    OVEventGlobals::ListenTo(this, myFinder.get());
    myFinder->Start();
    return waitFor([this] { return connected(); }, 10000);
}

void StandInAgent::stop() {
    // Listening stops first, so no event arrives while the app and the finder are reset; the lock
    // goes last.
    OVEventGlobals::stopListening(this);
    myApp.reset();
    myFinder.reset();
    myLock.reset();
}

void StandInAgent::send(const std::string& name, const OVDictionary& parameters) {
    OVRemoteEvent event(name);
    event.setDictionary(parameters);
    myApp->sendEventToApp(event);
}

void StandInAgent::announce(const std::string& path, const std::string& version) {
    OVDictionary parameters;
    parameters.setValue("path", path.empty() ? QFileInfo(myProgram).absoluteFilePath().toStdString()
                                             : path);
    parameters.setValue("version", version);
    send("AgentPathAndVersion", parameters);
}

std::vector<OVEventPtr> StandInAgent::received(const std::string& name) const {
    std::vector<OVEventPtr> found;
    for (const OVEventPtr& event : myReceived) {
        // Names are compared without regard to ASCII case.
        if (OVAsciiCase::equal(event->name(), name))
            found.push_back(event);
    }
    return found;
}

void StandInAgent::quit(pid_t pid) {
    myQuitted.push_back(pid);
    stop();
}

void StandInAgent::launch(const QString& program) {
    myLaunched.push_back(program);
    if (startOnLaunch)
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [this] { (void)start(); }, Qt::QueuedConnection);
}

void StandInAgent::handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* broadcaster) {
    if (event->name() == "IPCAppAdded") {
        myApp = event->getNamedParameter("IPCApp").toObject<OVRAIPCApp>();
        OVEventGlobals::ListenTo(this, myApp.get());
    } else if (event->name() == "IPCAppToBeRemoved") {
        myApp.reset();
    } else if (dynamic_cast<OVRAIPCApp*>(broadcaster)) {
        myReceived.push_back(event);
    }
}

} // namespace KestrixTest
