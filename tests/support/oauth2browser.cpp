/*
 * Drives the scripted browser as a child Python process and collects what it prints. The
 * constructor starts it at once with the URL and the test authority's certificate. waitForFinished
 * runs the event loop until it ends and keeps its output, and exitCode reports its result.
 * environmentForOpenUrl instead prepares an environment in which a program under test starts the
 * same script itself through xdg-open.
 */
#include "tests/support/oauth2browser.h"

#include "tests/support/program.h"
#include "tests/support/testca.h"

namespace KestrixTest {

ScriptedBrowser::ScriptedBrowser(const QString& url, BrowserPlay play) {
    QStringList arguments{testServerScript(QStringLiteral("oauth2_browser.py")), url,
                          QStringLiteral("--ca"), testCaCertificate()};
    if (play == BrowserPlay::TamperState)
        arguments << QStringLiteral("--tamper-state");
    else if (play == BrowserPlay::InjectCode)
        arguments << QStringLiteral("--inject-code");
    // Merged channels put stdout and stderr in one buffer, so the single readAll in
    // waitForFinished collects both.
    myProcess.setProcessChannelMode(QProcess::MergedChannels);
    myProcess.start(python(), arguments);
    // The script gets no input; closing stdin gives it end of file instead of a pipe that stays
    // open.
    myProcess.closeWriteChannel();
}

ScriptedBrowser::~ScriptedBrowser() {
    if (myProcess.state() != QProcess::NotRunning) {
        myProcess.kill();
        myProcess.waitForFinished();
    }
}

bool ScriptedBrowser::waitForFinished(std::chrono::milliseconds allowed) {
    const bool finished =
        waitUntil([&] { return myProcess.state() == QProcess::NotRunning; }, allowed);
    // Read even after a timeout, so output() holds what was printed up to then.
    myOutput += myProcess.readAll();
    return finished;
}

int ScriptedBrowser::exitCode() const {
    // A crash or a kill gives -1, which stays apart from the script's own codes 0, 1 and 2.
    return myProcess.exitStatus() == QProcess::NormalExit ? myProcess.exitCode() : -1;
}

QProcessEnvironment ScriptedBrowser::environmentForOpenUrl(const QString& logFile,
                                                           QProcessEnvironment base) {
    // xdg-open splits $BROWSER at colons, then at spaces into the command and its arguments
    base.insert(QStringLiteral("BROWSER"),
                python() + QLatin1Char(' ') +
                    testServerScript(QStringLiteral("oauth2_browser.py")));
    base.insert(QStringLiteral("OAUTH2_BROWSER_CA"), testCaCertificate());
    base.insert(QStringLiteral("OAUTH2_BROWSER_LOG"), logFile);
    // xdg-open takes $BROWSER only when it finds no desktop session
    base.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    for (const char* name : {"DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
        base.remove(QString::fromLatin1(name));
    return base;
}

} // namespace KestrixTest
