// Kestrix Agent: the background program that fetches, filters and serves the user's mail.
#include "agent/agentapp.h"
#include "link/agentlock.h"
#include "link/linkpaths.h"

#include <QCommandLineParser>

#include <cstdio>
#include <exception>
#include <memory>

namespace {

// One agent per user: the agent holds the lock while it runs. Null, after saying why, when this
// one must not run.
std::unique_ptr<AgentLock> takeAgentLock() {
    try {
        const QString path = LinkPaths::agentLock();
        auto lock = std::make_unique<AgentLock>(path);
        if (lock->held())
            return lock;
        const auto running = AgentLock::runningAgent(path);
        std::fprintf(stderr,
                     "kestrix-agent: Kestrix Agent is running already (process %s); this "
                     "one quits.\n",
                     running ? std::to_string(*running).c_str() : "unknown");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kestrix-agent: %s\n", error.what());
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    OVQuitOnSignals::blockQuitSignals();
    KestrixAgentApp app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrix-agent"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTRIX_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Kestrix Agent collects your mail from your POP3 and IMAP servers, filters out junk mail\n"
        "and hands the good mail to your e-mail program through a POP3 server on this computer.\n"
        "It runs in the background until it is asked to quit (SIGTERM or SIGINT).\n"
        "Its data lives under $XDG_CONFIG_HOME, $XDG_DATA_HOME and $XDG_STATE_HOME."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(app);

    const std::unique_ptr<AgentLock> lock = takeAgentLock();
    if (!lock)
        return 1;

    app.open();
    return app.exec();
}
