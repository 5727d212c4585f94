// Test support for the desktop program with the real kestrix-agent on a display: the program
// started with the agent beside it, the keys pressed in its main window, what the window shows,
// and the agents ended at the end of each test (by process id, never by name).
#pragma once

#include "desktop/mainwindow.h"
#include "model/settings.h"
#include "retrieval/accounts.h"
#include "startup/programdata.h"
#include "tests/agent/agentprocess.h"
#include "tests/support/desktopfixture.h"
#include "tests/support/realagent.h"
#include "tests/support/testca.h"

#include <QAction>
#include <QLabel>
#include <QTest>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace KestrixTest {

inline const QString kAgent = QStringLiteral(KESTRIX_AGENT_PATH);
inline constexpr int kAgentStart = 60000; // a bound for a slow, busy machine, not a speed target

class RealAgentTest : public DesktopTest {
protected:
    void TearDown() override {
        // The desktop quits the agent it started when nothing needs it (no accounts here); an
        // agent left over is killed by its process id.
        if (myApp)
            myApp->close();
        EXPECT_TRUE(killTestAgent(kAgent, myHome.config()));
        for (const auto& other : myOthers)
            EXPECT_TRUE(killTestAgent(other, myHome.config()));
        DesktopTest::TearDown();
    }
    App& startWithRealAgent() {
        DesktopSetup setup = testSetup();
        setup.control = nullptr;
        setup.agentProgram = kAgent;
        App& app = startApp(setup);
        MainWindow& main = app.mainWindow();
        main.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&main));
        return app;
    }
    struct Account {
        QString user;
        quint16 port;
    };
    // The home as the desktop program leaves it after its first run, with the accounts (proxied,
    // enabled, on 127.0.0.1, their passwords "<user>-pw" in the keyring), the agent's POP3 port,
    // the test authority and debug mode on, and what alsoStore stores. Returns each account's id.
    std::vector<std::int64_t> prepareHome(const std::vector<Account>& accounts,
                                          quint16 popProxyPort,
                                          const std::function<void()>& alsoStore = {}) {
        ProgramData::open();
        std::vector<std::int64_t> ids;
        for (const Account& wanted : accounts) {
            auto account = std::dynamic_pointer_cast<AccountRecord>(
                AccountModels::accountsTable()->getNewRecord());
            account->setDescription(wanted.user.toStdString());
            account->setUsername(wanted.user.toStdString());
            account->setMailserver("127.0.0.1");
            account->setOriginalPort(wanted.port);
            account->setUseCustomPort(true);
            account->setProxied(true);
            account->save();
            account->setPassword(wanted.user.toStdString() + "-pw");
            account->save();
            ids.push_back(account->accountID());
        }
        const SettingsDBModelPtr settings = CoreModels::SettingsModel();
        settings->setValue(std::string(SettingsKeys::POPProxyPort), int(popProxyPort));
        settings->setValue(std::string(SettingsKeys::CAFile),
                           KestrixTest::testCaCertificate().toStdString());
        settings->setValue(std::string(SettingsKeys::SetupAssistantDone), true);
        settings->save();
        const OVModelPtr prefs = OVModelGlobals::model("displayPrefs");
        prefs->setValue("DefaultsSet", true);
        prefs->setValue("DebugMode", true);
        if (alsoStore)
            alsoStore();
        forget();
        return ids;
    }
    [[nodiscard]] bool acceptedAgent() {
        const KestrixAgentPeerPtr agent = myApp->connectedAgent();
        return agent && agent->accepted();
    }
    QString status() {
        return myApp->mainWindow().findChild<QLabel*>(QStringLiteral("statusFeedback"))->text();
    }
    // The File menu's start/stop item as it is now.
    QAction* startStop() {
        myApp->runEnabling();
        return myApp->menus().action(QStringLiteral("ControlsStartFilteringNow"));
    }
    QString startStopText() { return startStop()->text().remove(QLatin1Char('&')); }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
        MainWindow& main = myApp->mainWindow();
        main.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
        QTest::keyClick(&main, key, modifiers);
    }
    // How many lines of the agent's log hold the text.
    [[nodiscard]] long agentLogged(const std::string& text) const {
        const auto lines = agentLogLines(myHome);
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    }
    static QString scale() {
        return qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
                   ? QString::number(
                         qRound(qEnvironmentVariable("QT_SCALE_FACTOR").toDouble() * 100))
                   : QStringLiteral("100");
    }

    // Agents of other folders the test started.
    std::vector<QString> myOthers;
};

} // namespace KestrixTest
