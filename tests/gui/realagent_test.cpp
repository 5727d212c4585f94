// The desktop program on a display with the real kestrix-agent: the main window with the agent
// it launched, quitting and launching that agent from the keyboard, the keyboard and scaling
// check, screenshots, and an agent from another folder replaced by this desktop's own.
#include "tests/gui/realagentfixture.h"
#include "tests/support/keyboardcheck.h"

#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QTemporaryDir>
#include <QToolButton>

namespace {

using KestrixTest::kAgent;
using KestrixTest::kAgentStart;
using KestrixTest::waitFor;

class RealAgentTest : public KestrixTest::RealAgentTest {
protected:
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
