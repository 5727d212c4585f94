// The account error windows with the real kestrix-agent: a fetch from a private Dovecot with a
// wrong password (kept in the private keyring that fetching_test.cpp starts for this program),
// and the password corrected and tested in "Problem fetching mail".
#include "desktop/fetcherrorwindow.h"
#include "model/settings.h"
#include "retrieval/accounts.h"
#include "startup/programdata.h"
#include "tests/gui/realagentfixture.h"
#include "tests/support/dovecot.h"
#include "tests/support/keyboardcheck.h"
#include "tests/support/keyring.h"
#include "tests/support/testca.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

using KestrixTest::DialogAnswer;
using KestrixTest::kAgentStart;
using KestrixTest::waitFor;

class ServerErrorsTest : public KestrixTest::RealAgentTest {
protected:
    void SetUp() override {
        RealAgentTest::SetUp();
        ASSERT_TRUE(myPorts.valid()) << myPorts.error().toStdString();
        ASSERT_TRUE(myDovecot.running()) << myDovecot.report().toStdString();
    }
    // The home after a first run: alice's proxied POP3 account at the port with the password
    // in the keyring, set up and in debug mode. Returns the account's id.
    std::int64_t prepareHome(quint16 port, const std::string& password) {
        ProgramData::open();
        auto account = std::dynamic_pointer_cast<AccountRecord>(
            AccountModels::accountsTable()->getNewRecord());
        account->setDescription("Alice at home");
        account->setUsername("alice");
        account->setMailserver("127.0.0.1");
        account->setOriginalPort(port);
        account->setUseCustomPort(true);
        account->setProxied(true);
        account->save();
        account->setPassword(password);
        account->save();
        const SettingsDBModelPtr settings = CoreModels::SettingsModel();
        settings->setValue(std::string(SettingsKeys::POPProxyPort), int(myPorts.port(0)));
        settings->setValue(std::string(SettingsKeys::CAFile),
                           KestrixTest::testCaCertificate().toStdString());
        settings->setValue(std::string(SettingsKeys::SetupAssistantDone), true);
        settings->save();
        OVModelGlobals::model("displayPrefs")->setValue("DefaultsSet", true);
        const std::int64_t id = account->accountID();
        forget();
        return id;
    }
    template <typename T> T* child(QWidget& window, const char* name) {
        return window.findChild<T*>(QLatin1String(name));
    }
    // The keyring's password of the account, looked up from outside.
    static QByteArray keyringPassword() {
        return KestrixTest::runProgram(QStringLiteral("secret-tool"),
                                       {QStringLiteral("lookup"), QStringLiteral("server"),
                                        QStringLiteral("Kestrix"), QStringLiteral("user"),
                                        QStringLiteral("pop3://alice@127.0.0.1")})
            .output;
    }

    KestrixTest::PortBlock myPorts;
    KestrixTest::TestDovecot myDovecot{QList<KestrixTest::MailUser>{{"alice", "alice-pw"}}};
};

TEST_F(ServerErrorsTest, AWrongPasswordIsShownCorrectedInTheKeyringAndTested) {
    prepareHome(myDovecot.pop3Port(), "wrong-pw");
    startWithRealAgent();
    ASSERT_TRUE(waitFor([&] { return acceptedAgent(); }, kAgentStart));

    press(Qt::Key_T, Qt::ControlModifier);
    FetchErrorWindow& window = myApp->fetchErrorWindow();
    ASSERT_TRUE(waitFor([&] { return window.isVisible(); }, kAgentStart));
    EXPECT_EQ(window.windowTitle(), "Error: Alice at home");
    EXPECT_TRUE(child<QLabel>(window, "solutions")
                    ->text()
                    .contains("did not recognize your username or your password"))
        << child<QLabel>(window, "solutions")->text().toStdString();
    ASSERT_TRUE(waitFor([&] { return startStopText() == "Start Filtering"; }, kAgentStart));
    ASSERT_TRUE(waitFor([&] { return status().contains("Check log for recent errors."); }, 5000))
        << status().toStdString();
    KestrixTest::saveScreenshot(window, "fetch-error-window-" + scale());

    // The corrected password goes to the keyring as the user leaves the field for the test.
    auto* password = child<QLineEdit>(window, "password");
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    password->setFocus();
    QTest::keyClicks(password, QStringLiteral("alice-pw"));
    {
        DialogAnswer ok(QStringLiteral("Account settings look OK!"), QStringLiteral("OK"));
        QTest::mouseClick(child<QPushButton>(window, "testSettings"), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return ok.answered(); }, kAgentStart));
    }
    EXPECT_EQ(keyringPassword(), "alice-pw");
    EXPECT_TRUE(KestrixTest::filesContaining(myHome.data(), "alice-pw").isEmpty());
    EXPECT_TRUE(KestrixTest::filesContaining(myHome.config(), "alice-pw").isEmpty());
    EXPECT_TRUE(KestrixTest::checkKeyboardAndScaling(window));
}

} // namespace
