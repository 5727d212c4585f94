// Desktop layer: the account tester. It asks the agent to test an incoming account (its server,
// user name and password) and tells the window it is attached to: the window disables the
// account's editor and shows its busy arrows while the test runs, and the result shows as a
// sheet in it, "Account settings look OK!" or the server's error with a Help button.
//
// The test runs from the request (or the agent's "TestStarted" for the account) until the
// agent's result, until the agent goes away, or until the time-out, whichever comes first; the
// last two count as failures. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class AgentLocator;

class AccountTester : public QObject {
    Q_OBJECT
public:
    // Longer than the mail session's own time-outs, so the agent's own answer comes first.
    static constexpr std::chrono::milliseconds kTimeout{120000};
    static constexpr const char* kHelpPage = "index79.html";

    // openHelp opens a page of the help.
    AccountTester(AgentLocator& locator, std::function<void(const QString&)> openHelp,
                  std::chrono::milliseconds timeout = kTimeout);
    ~AccountTester() override;

    // Listens to the agent while attached; the sheets show within the window.
    void attach(QWidget& window);
    void detach();
    [[nodiscard]] bool attached() const { return myWindow != nullptr; }

    // Asks the agent to test the account; without a connected agent the test fails at once.
    void test(std::int64_t accountID);
    [[nodiscard]] bool testing() const noexcept { return myTesting; }
    [[nodiscard]] std::int64_t accountID() const noexcept { return myAccountID; }

Q_SIGNALS:
    void testingChanged(bool testing);
    // The test ended; the sheet follows.
    void finished(bool success, const QString& message);

private:
    class Watcher;

    void begin(std::int64_t accountID);
    void end(bool success, const QString& message);
    void showResult(bool success, const QString& message);

    AgentLocator& myLocator;
    std::function<void(const QString&)> myOpenHelp;
    std::unique_ptr<Watcher> myWatcher;
    QPointer<QWidget> myWindow;
    QTimer myTimeout;
    std::int64_t myAccountID = -1;
    bool myTesting = false;
};
