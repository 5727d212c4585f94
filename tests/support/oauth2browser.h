// Test support: the user's web browser in an OAuth2 sign-in
// (scripts/testservers/oauth2_browser.py): it opens the authorization URL and follows the redirect
// to the program's loopback listener.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <chrono>

namespace KestrixTest {

// How the browser plays a sign-in.
enum class BrowserPlay {
    Honest,
    TamperState, // the redirect carries another state: the program must refuse it
    InjectCode,  // the redirect carries a code issued for another PKCE challenge: the
                 // program's exchange must fail
};

// Opens the URL at once, without waiting (the program under test may run in this process);
// the destructor kills a browser that has not finished.
class ScriptedBrowser {
public:
    explicit ScriptedBrowser(const QString& url, BrowserPlay play = BrowserPlay::Honest);
    ~ScriptedBrowser();
    ScriptedBrowser(const ScriptedBrowser&) = delete;
    ScriptedBrowser& operator=(const ScriptedBrowser&) = delete;

    // Runs the event loop until the browser has finished; false if it did not in time.
    [[nodiscard]] bool
    waitForFinished(std::chrono::milliseconds allowed = std::chrono::seconds(30));
    // 0: the program's listener answered 2xx; 1: no redirect; 2: the listener failed.
    [[nodiscard]] int exitCode() const;
    // What it printed by the end of waitForFinished: "authorization: 302", "redirect: state
    // code" (or "redirect: error=access_denied state"), "answer: 200" and the listener's page.
    [[nodiscard]] const QByteArray& output() const { return myOutput; }

    // The environment for a program that opens the browser itself: QDesktopServices::openUrl
    // runs xdg-open, which without a desktop session runs $BROWSER, the scripted browser here.
    // What it prints goes to logFile (one sign-in after the other).
    [[nodiscard]] static QProcessEnvironment
    environmentForOpenUrl(const QString& logFile,
                          QProcessEnvironment base = QProcessEnvironment::systemEnvironment());

private:
    QProcess myProcess;
    QByteArray myOutput;
};

} // namespace KestrixTest
