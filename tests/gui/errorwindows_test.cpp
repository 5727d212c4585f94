// The windows that tell the user what happens, on a display: the status window following a
// fetch the user starts with Ctrl+T from the real agent and Dovecot, Take Picture from the
// keyboard, and the error, options, log and alert windows worked from the keyboard and readable
// at each scale, with their screenshots.
#include "desktop/alertsheet.h"
#include "desktop/crashwatcher.h"
#include "desktop/erroroptions.h"
#include "desktop/errorwindow.h"
#include "desktop/logwindow.h"
#include "desktop/mainwindow.h"
#include "desktop/statuswindow.h"
#include "model/settings.h"
#include "retrieval/passwordcommand.h"
#include "tests/support/desktopfixture.h"
#include "tests/support/dovecot.h"
#include "tests/support/keyboardcheck.h"
#include "tests/support/realagent.h"
#include "tests/support/testca.h"

#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QTest>

#include <functional>

namespace {

using KestrixTest::DesktopTest;
using KestrixTest::waitFor;

const QString kAgent = QStringLiteral(KESTRIX_AGENT_PATH);
constexpr int kAgentStart = 60000; // a bound for a slow, busy machine, not a speed target

QString scale() {
    return qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
               ? QString::number(qRound(qEnvironmentVariable("QT_SCALE_FACTOR").toDouble() * 100))
               : QStringLiteral("100");
}

// Checks a window from the keyboard and at this scale, and keeps its picture.
void checkAndPicture(QWidget& window, const QString& name) {
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(KestrixTest::checkKeyboardAndScaling(window));
    KestrixTest::saveScreenshot(window, name + QLatin1Char('-') + scale());
}

// Runs the action on the first alert sheet that shows, from the event loop inside it.
class OnSheet : public QObject {
public:
    explicit OnSheet(std::function<void(OVSheet&)> act) : myAct(std::move(act)) {
        myTimer.setInterval(20);
        connect(&myTimer, &QTimer::timeout, this, [this] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                auto* sheet = qobject_cast<OVSheet*>(window);
                if (sheet && sheet->isVisible() && QTest::qWaitForWindowExposed(sheet)) {
                    myTimer.stop();
                    myAct(*sheet);
                    return;
                }
            }
        });
        myTimer.start();
    }

private:
    std::function<void(OVSheet&)> myAct;
    QTimer myTimer;
};

class ErrorWindowsTest : public DesktopTest {
protected:
    void TearDown() override {
        if (myApp)
            myApp->close();
        EXPECT_TRUE(KestrixTest::killTestAgent(kAgent, myHome.config()));
        DesktopTest::TearDown();
    }
    void press(QWidget& window, Qt::Key key, Qt::KeyboardModifiers modifiers) {
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, key, modifiers);
    }
};

TEST_F(ErrorWindowsTest, TheStatusWindowFollowsAFetchStartedWithCtrlT) {
    KestrixTest::TestDovecot dovecot{
        {{QStringLiteral("alice"), "secret"}, {QStringLiteral("bob"), "secret"}}};
    ASSERT_TRUE(dovecot.running()) << dovecot.report().toStdString();
    ASSERT_TRUE(dovecot.deliver("alice", {"From: a@example.net\r\nSubject: hi\r\n\r\nhello\r\n"}));
    DesktopSetup setup = testSetup();
    setup.control = nullptr;
    setup.agentProgram = kAgent;
    startApp(setup);
    CoreModels::SettingsModel()->setValue(std::string(SettingsKeys::CAFile),
                                          KestrixTest::testCaCertificate().toStdString());
    // Alice's password is right, Bob's is not.
    for (const auto& [user, password] : {std::pair{"alice", "secret"}, {"bob", "wrong"}}) {
        auto account = std::dynamic_pointer_cast<AccountRecord>(
            AccountModels::accountsTable()->getNewRecord());
        account->setUsername(user);
        account->setMailserver("127.0.0.1");
        account->setOriginalPort(dovecot.pop3Port());
        account->setUseCustomPort(true);
        account->setEnabled(true);
        account->save();
        PasswordCommands::setCommand(account->id(), std::string("echo ") + password);
    }
    // The agent reads the accounts when it starts: the program quits it when it quits (only
    // helper accounts) and launches it anew.
    myApp->close();
    closeApp();
    startApp(setup);
    ASSERT_TRUE(waitFor(
        [&] {
            const KestrixAgentPeerPtr agent = myApp->connectedAgent();
            return agent && agent->accepted();
        },
        kAgentStart));

    MainWindow& main = myApp->mainWindow();
    myApp->choose(QStringLiteral("WindowStatusMenu"));
    StatusWindow& status = myApp->statusWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&status));
    press(main, Qt::Key_T, Qt::ControlModifier);
    const auto* text = status.findChild<QPlainTextEdit*>(QStringLiteral("statusText"));
    ASSERT_TRUE(waitFor(
        [&] {
            const QString lines = text->toPlainText();
            return lines.contains(QLatin1String("starting fetch")) &&
                   lines.contains(QLatin1String("fetch complete")) &&
                   lines.contains(QLatin1String("critical failure: -ERR [AUTH]"));
        },
        kAgentStart))
        << text->toPlainText().toStdString();
    const QStringList lines = text->toPlainText().split(QLatin1Char('\n'));
    EXPECT_LT(lines.indexOf(QStringLiteral("starting fetch")),
              lines.indexOf(QStringLiteral("fetch complete")));
    checkAndPicture(status, QStringLiteral("status-window"));

    // Take Picture twice: the second gets "copy".
    press(main, Qt::Key_5, Qt::ControlModifier | Qt::ShiftModifier);
    press(main, Qt::Key_5, Qt::ControlModifier | Qt::ShiftModifier);
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    EXPECT_TRUE(QFile::exists(desktop + QStringLiteral("/Kestrix Mail.jpg")));
    EXPECT_TRUE(QFile::exists(desktop + QStringLiteral("/Kestrix Mail copy.jpg")));
}

TEST_F(ErrorWindowsTest, TheErrorAndLogWindowsWorkFromTheKeyboard) {
    startApp();
    OVDesktopApp::setDisplayPref("debugMode", true);
    for (const char* message : {"The first error", "A warning", "The third error"}) {
        myErrors.expect(QLatin1String(message));
        OVLog::AddLogEntry(message, message[0] == 'A' ? OVException::Warning : OVException::Error);
    }
    OVErrorWindow& errors = myApp->errorWindow();
    ASSERT_TRUE(waitFor([&] { return errors.count() == 3; }, 5000));
    errors.prevError();
    EXPECT_EQ(errors.windowTitle(), "Kestrix Warning 2 of 3");
    checkAndPicture(errors, QStringLiteral("error-window"));

    ErrorOptionsWindow options(myApp->errorPopper(), &errors);
    options.show();
    checkAndPicture(options, QStringLiteral("error-options"));
    options.close();

    myApp->choose(QStringLiteral("WindowLogMenu"));
    checkAndPicture(myApp->logWindow(), QStringLiteral("log-window-debug"));
}

TEST_F(ErrorWindowsTest, TheAlertsWorkFromTheKeyboard) {
    startApp();
    {
        OnSheet hand([](OVSheet& sheet) {
            checkAndPicture(sheet, QStringLiteral("alert-with-skip-box"));
            QTest::keyClick(&sheet, Qt::Key_Escape);
        });
        EXPECT_EQ(sheetDialog::Ask(QStringLiteral("Are you sure you want to prune your Bayesian "
                                                  "corpus?"),
                                   QStringLiteral("caution"), QStringLiteral("D:Prune|C:Cancel"),
                                   false, &myApp->mainWindow(),
                                   QStringLiteral("This may take a long time."), true),
                  "Cancel");
    }
    // The running program is the first copy; a second watcher asks, and Ctrl+L lets it in.
    OnSheet hand([](OVSheet& sheet) {
        checkAndPicture(sheet, QStringLiteral("second-copy-alert"));
        QTest::keyClick(&sheet, Qt::Key_L, Qt::ControlModifier);
    });
    const KestrixCrashWatcher second;
}

} // namespace
