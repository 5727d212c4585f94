// The desktop program on a display with the real kestrix-agent: the main window with the agent
// it launched, quitting and launching that agent from the keyboard, the keyboard and scaling
// check, screenshots, and an agent from another folder replaced by this desktop's own.
#include "desktop/mainwindow.h"
#include "tests/support/desktopfixture.h"
#include "tests/support/keyboardcheck.h"
#include "tests/support/realagent.h"

#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace {

using KestrixTest::DesktopTest;
using KestrixTest::waitFor;

const QString kAgent = QStringLiteral(KESTRIX_AGENT_PATH);
constexpr int kAgentStart = 60000; // a bound for a slow, busy machine, not a speed target

class RealAgentTest : public DesktopTest {
protected:
    void TearDown() override {
        // The desktop quits the agent it started when nothing needs it (no accounts here); an
        // agent left over is killed by its process id.
        if (myApp)
            myApp->close();
        EXPECT_TRUE(KestrixTest::killTestAgent(kAgent, myHome.config()));
        for (const auto& other : myOthers)
            EXPECT_TRUE(KestrixTest::killTestAgent(other, myHome.config()));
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
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
        MainWindow& main = myApp->mainWindow();
        main.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
        QTest::keyClick(&main, key, modifiers);
    }
    static QString scale() {
        return qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
                   ? QString::number(
                         qRound(qEnvironmentVariable("QT_SCALE_FACTOR").toDouble() * 100))
                   : QStringLiteral("100");
    }
    void screenshotOfMenu(const char* title) {
        for (QAction* action : myApp->mainWindow().menuBar()->actions()) {
            QMenu* menu = action->menu();
            if (menu->objectName() != QLatin1String(title) + QStringLiteral("Menu"))
                continue;
            menu->popup(myApp->mainWindow().mapToGlobal(QPoint(20, 20)));
            ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
            KestrixTest::saveScreenshot(
                *menu, QStringLiteral("menu-%1-%2").arg(QLatin1String(title), scale()));
            menu->close();
        }
    }

    std::vector<QString> myOthers;
};

TEST_F(RealAgentTest, TheMainWindowWithTheAgentItLaunchedQuitAndLaunchedAgain) {
    startWithRealAgent();
    ASSERT_TRUE(waitFor([&] { return acceptedAgent(); }, kAgentStart));
    ASSERT_TRUE(waitFor([&] { return status() == "Connected to Kestrix Agent."; }, 5000));
    MainWindow& main = myApp->mainWindow();
    EXPECT_EQ(main.windowTitle(), "Kestrix Mail");
    EXPECT_TRUE(KestrixTest::checkKeyboardAndScaling(main));
    KestrixTest::saveScreenshot(main, QStringLiteral("main-window-") + scale());
    screenshotOfMenu("File");
    screenshotOfMenu("Message");

    const auto pid = KestrixTest::testAgent(kAgent, myHome.config());
    ASSERT_TRUE(pid.has_value());
    press(Qt::Key_Q, Qt::ControlModifier | Qt::AltModifier);
    // Quitting waits for the agent's end.
    EXPECT_TRUE(KestrixTest::processEnded(*pid));
    ASSERT_TRUE(waitFor([&] { return !myApp->client().agentConnected(); }, 5000));
    auto* light = main.findChild<QToolButton*>(QStringLiteral("StatusCanvas1"));
    EXPECT_EQ(light->toolTip(), "Click here to start Kestrix Agent.");
    EXPECT_EQ(status(), "Failed to connect to Kestrix Agent. Try quitting and relaunching or "
                        "logging out and back in.");
    expectAgentItems(false);

    press(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(waitFor([&] { return status() == "Connected to Kestrix Agent."; }, kAgentStart));
    EXPECT_EQ(light->toolTip(), "The Kestrix Agent is running.");
    expectAgentItems(true);

    // Only helper accounts (none at all here): quitting the desktop quits the agent.
    const auto second = KestrixTest::testAgent(kAgent, myHome.config());
    ASSERT_TRUE(second.has_value());
    myApp->close();
    EXPECT_TRUE(KestrixTest::processEnded(*second));
}

// An agent started from another folder is quit, this desktop's own launched and accepted, and
// the user told once.
TEST_F(RealAgentTest, AnAgentFromAnotherFolderIsReplacedByTheSibling) {
    QTemporaryDir elsewhere(myHome.root() + QStringLiteral("/elsewhere-XXXXXX"));
    const QString other = elsewhere.path() + QStringLiteral("/kestrix-agent");
    ASSERT_TRUE(QFile::copy(kAgent, other));
    myOthers.push_back(other);
    // The copy runs first, on the same home.
    QProcess::startDetached(other, {});
    ASSERT_TRUE(waitFor([&] { return KestrixTest::testAgent(other, myHome.config()).has_value(); },
                        kAgentStart));
    const pid_t old = *KestrixTest::testAgent(other, myHome.config());

    myErrors.expect(QStringLiteral("There was an old version of Kestrix Agent running. I have quit "
                                   "the old version and am trying to launch the newest version."));
    startWithRealAgent();
    ASSERT_TRUE(waitFor(
        [&] {
            return acceptedAgent() && KestrixTest::testAgent(kAgent, myHome.config()).has_value();
        },
        kAgentStart));
    EXPECT_TRUE(KestrixTest::processEnded(old));
    EXPECT_EQ(myErrors.shown().size(), 1);
}

} // namespace
