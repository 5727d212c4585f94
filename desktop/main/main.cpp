// Kestrix: the desktop program that shows what Kestrix Agent filtered and changes its settings.
#include "core/quitsignals.h"
#include "desktop/app.h"
#include "desktop/application.h"

#include <QCommandLineParser>
#include <QIcon>

int main(int argc, char** argv) {
    // The quit signals are blocked before the application starts; quitSignals then reports them
    // through quitRequested.
    OVQuitOnSignals::blockQuitSignals();
    GuardedApplication application(argc, argv);
    // SIGTERM and SIGINT quit as the Quit item does.
    OVQuitOnSignals quitSignals;
    QObject::connect(&quitSignals, &OVQuitOnSignals::quitRequested, &application, [] {
        // Closing the windows first lets their close handlers run, such as the main window saving
        // its bounds, before the event loop ends.
        QApplication::closeAllWindows();
        QCoreApplication::quit();
    });
    QCoreApplication::setApplicationName(QStringLiteral("kestrix"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTRIX_VERSION));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Kestrix"));
    QGuiApplication::setDesktopFileName(QStringLiteral("kestrix"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Kestrix shows the mail Kestrix Agent filtered, lets you rescue mistakes and change the\n"
        "settings. It starts Kestrix Agent when it is not running.\n"
        "Its data lives under $XDG_CONFIG_HOME, $XDG_DATA_HOME and $XDG_STATE_HOME."));
    parser.addHelpOption();
    parser.addVersionOption();
    // Handles --help and --version, which print and exit before any window is made.
    parser.process(application);

    App app;
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/kestrix.png")));
    // App::close runs when the event loop is about to end, however the quit began.
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &app, &App::close);
    app.open();
    return application.exec();
}
