// Test support for the desktop program with the real kestrix-agent on a display: the program
// started with the agent beside it, the keys pressed in its main window, what the window shows,
// and the agents ended at the end of each test (by process id, never by name).
#pragma once

#include "desktop/mainwindow.h"
#include "tests/agent/agentprocess.h"
#include "tests/support/desktopfixture.h"
#include "tests/support/realagent.h"

#include <QAction>
#include <QLabel>
#include <QTest>

#include <algorithm>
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
