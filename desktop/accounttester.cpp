/*
 * Tests one account at a time through the agent. test() checks that the agent is reachable, marks
 * the test as begun (starting the timeout and signalling testingChanged) and asks the agent to run
 * it. The nested Watcher receives the agent's notifications while a window is attached: a matching
 * result, the agent disconnecting or the timeout ends the test. end() signals finished at once,
 * then shows the outcome in an alert sheet from a later event-loop pass, and only while a window
 * is attached.
 */
#include "desktop/accounttester.h"

#include "desktop/alertsheet.h"
#include "desktop/desktopapp.h"
#include "link/accountwatcherclient.h"
#include "link/agentlocator.h"

class AccountTester::Watcher final : public AccountWatcherClient {
public:
    Watcher(AgentLocator& locator, AccountTester& tester)
        : AccountWatcherClient(locator), myTester(tester) {}

protected:
    // A start reported by the agent is taken up only for the account last asked about and only
    // when no test is already being tracked.
    void Testing(std::int64_t accountID, bool isTesting) override {
        if (isTesting && accountID == myTester.myAccountID && !myTester.myTesting)
            myTester.begin(accountID);
    }
    void TestResult(std::int64_t accountID, bool success,
                    const std::string& errorMessage) override {
        if (accountID == myTester.myAccountID && myTester.myTesting)
            myTester.end(success, QString::fromStdString(errorMessage));
    }
    // A lost agent fails the current test, since its result can no longer arrive.
    void AgentConnected(bool connected) override {
        if (!connected && myTester.myTesting)
            myTester.end(false, QStringLiteral("Kestrix Agent quit before the test ended."));
    }

private:
    AccountTester& myTester;
};

AccountTester::AccountTester(AgentLocator& locator, std::function<void(const QString&)> openHelp,
                             std::chrono::milliseconds timeout)
    : myLocator(locator), myOpenHelp(std::move(openHelp)),
      myWatcher(std::make_unique<Watcher>(locator, *this)) {
    myTimeout.setSingleShot(true);
    myTimeout.setInterval(timeout);
    connect(&myTimeout, &QTimer::timeout, this, [this] {
        // Integer seconds: 30000 ms reads as 30, and 1500 ms as 1.
        end(false, QStringLiteral("The test did not end within %1 seconds.")
                       .arg(myTimeout.interval() / 1000));
    });
}

AccountTester::~AccountTester() {
    myWatcher->Stop();
}

// Only the first attach starts the watcher; later calls just move results to the new window.
void AccountTester::attach(QWidget& window) {
    if (!myWindow)
        myWatcher->Start();
    myWindow = &window;
}

// Ends tracking silently: the timer stops and testingChanged(false) is sent, but finished is not
// emitted and no sheet is shown.
void AccountTester::detach() {
    if (myWindow)
        myWatcher->Stop();
    myWindow = nullptr;
    myTimeout.stop();
    if (myTesting) {
        myTesting = false;
        Q_EMIT testingChanged(false);
    }
}

// Ignored while a test runs. Without an agent the failure is shown directly, without any
// testingChanged. begin() runs before the request, so the agent's own Testing notification finds
// myTesting already set and is ignored.
void AccountTester::test(std::int64_t accountID) {
    if (myTesting)
        return;
    myAccountID = accountID;
    const auto agent = std::dynamic_pointer_cast<KestrixAgentPeer>(myLocator.RemoteApp());
    if (!agent) {
        showResult(false, QStringLiteral("Kestrix Agent is not running, so it could not test "
                                         "the account."));
        return;
    }
    begin(accountID);
    agent->TestAccount(accountID);
}

void AccountTester::begin(std::int64_t accountID) {
    myAccountID = accountID;
    myTesting = true;
    myTimeout.start();
    Q_EMIT testingChanged(true);
}

void AccountTester::end(bool success, const QString& message) {
    myTimeout.stop();
    myTesting = false;
    Q_EMIT testingChanged(false);
    Q_EMIT finished(success, message);
    // The sheet waits for the user: never inside the agent's event that ended the test.
    QTimer::singleShot(0, this, [this, success, message] { showResult(success, message); });
}

void AccountTester::showResult(bool success, const QString& message) {
    if (!myWindow)
        return;
    if (success) {
        sheetDialog::Ask(QStringLiteral("Account settings look OK!"), QStringLiteral("note"),
                         QStringLiteral("D:OK"), false, myWindow);
        return;
    }
    // The user's BeepOnError preference decides whether the failure alert beeps.
    const bool beep = OVDesktopApp::displayPref("BeepOnError").toBool();
    const QString answer = sheetDialog::Ask(
        QStringLiteral("There is a problem with the settings for this account. The error "
                       "reported by the server was:\n\n") +
            message,
        QStringLiteral("stop"), QStringLiteral("D:OK|Help"), beep, myWindow);
    if (answer == QLatin1String("Help") && myOpenHelp)
        myOpenHelp(QLatin1String(kHelpPage));
}
