// Kestrix Agent: the background program that fetches, filters and serves the user's mail.
#include "agent/agentapp.h"

#include <QCommandLineParser>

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

    app.open();
    return app.exec();
}
