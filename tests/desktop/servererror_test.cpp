// The account errors' texts: the advice chosen by the error number or the message's words, and
// the full message of a fetch and a send error. The fetch and send error windows with the
// stand-in agent: which errors open them, their titles, texts and account editor, back and
// forward, and testing the account (the result, the agent going away, the time-out).
#include "desktop/accounttester.h"
#include "desktop/boundcontrols.h"
#include "desktop/fetcherrorwindow.h"
#include "desktop/recordrect.h"
#include "desktop/senderrorwindow.h"
#include "desktop/servererror.h"
#include "retrieval/mailerror.h"
#include "tests/support/desktopfixture.h"
#include "tests/support/keyboardcheck.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// begins is matched with startsWith and contains with contains, so the diagnosis must open the
// text while the remedy may sit anywhere after it.
struct AdviceCase {
    int number;
    const char* message;
    const char* begins;   // the diagnosis's start
    const char* contains; // a piece of the remedy
};

TEST(ServerErrorTest, TheSolutionFollowsTheNumberThenTheMessage) {
    const AdviceCase cases[] = {
        {OVMailError::HostNotFound, "Host not found", "Kestrix was unable to locate the server",
         "make sure you are connected to the internet"},
        {OVMailError::RemoteClosed, "The remote host closed the connection",
         "The remote server disconnected unexpectedly.", "please report it to Orvale."},
        {OVMailError::Refused, "Connection refused",
         "Kestrix was able to locate the server, but the server did not respond as expected.",
         "change the Privacy setting to \"Use SSL When Possible.\""},
        // The number wins over the words.
        {OVMailError::Refused, "Password rejected", "Kestrix was able to locate the server, but",
         "\"Use SSL When Possible.\""},
        {OVMailError::Certificate, "The certificate of mail.example.org could not be verified",
         "Kestrix was able to reach the server, but could not verify the server's security "
         "certificate",
         "name that authority's certificate file in the setting \"CAFile\"."},
        // The words, without regard to case.
        {-301, "-ERR [AUTH] Password incorrect",
         "Kestrix was able to connect to the server, but the server rejected the connection "
         "because it did not recognize your username or your password.",
         "You must correct your username and/or your password below."},
        {0, "AUTHENTICATIONFAILED",
         "Kestrix was able to connect to the server, but the server "
         "rejected the connection because",
         "You must correct"},
        {-301, "unknown User Name",
         "Kestrix was able to connect to the server, but the server "
         "rejected the connection because",
         "You must correct"},
        {-307, "Unexpected reply",
         "Kestrix was able to connect to the server, but the server "
         "rejected the connection for some reason.",
         "Please contact your ISP if you need help entering the correct settings."},
    };
    // Every case, including those picked by words alone, must give a diagnosis first and then the
    // remedy.
    for (const AdviceCase& c : cases) {
        const QString solution = ServerError::solution(c.number, QString::fromUtf8(c.message));
        EXPECT_TRUE(solution.startsWith(QString::fromUtf8(c.begins)))
            << c.number << " " << c.message << ": " << solution.toStdString();
        EXPECT_TRUE(solution.contains(QString::fromUtf8(c.contains)))
            << c.number << " " << c.message << ": " << solution.toStdString();
        // Diagnosis and remedy are joined by one blank.
        EXPECT_FALSE(solution.contains(QStringLiteral("  ")));
    }
}

TEST(ServerErrorTest, TheFullMessageNamesTheAccountAndTheTimeItHappened) {
    // A fixed time lets the time text be checked: zero-padded hours, minutes and seconds,
    // "13:05:09".
    const QDateTime when(QDate(2026, 3, 4), QTime(13, 5, 9));
    // With no account the name is empty, so the message reads "called :" and accountID is -1.
    const FetchError fetch(nullptr, "Password incorrect", -301, when);
    EXPECT_EQ(fetch.fullMessage(),
              "There was a problem fetching mail from the account called : Password incorrect");
    EXPECT_EQ(fetch.accountID(), -1);
    EXPECT_TRUE(fetch.time().endsWith(QStringLiteral(" 13:05:09")));
    // The date part follows the current locale's short format, so only the start and end of the
    // time text are compared.
    EXPECT_TRUE(fetch.time().startsWith(QLocale().toString(when.date(), QLocale::ShortFormat)));
    const SendError send(nullptr, "Relaying denied", 0, when);
    // A send error joins account and message with ". ", where a fetch error uses ": ". A plain
    // ServerError uses another sentence with a blank line before the message.
    EXPECT_EQ(send.fullMessage(),
              "There was a problem sending mail through the account called . Relaying denied");
    const ServerError plain(nullptr, "Odd", 0, when);
    EXPECT_EQ(plain.fullMessage(),
              "There was a problem communicating with the server for .\n\nOdd");
}

using KestrixTest::DialogAnswer;
using KestrixTest::waitFor;

class AccountErrorsTest : public KestrixTest::DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        // The passwords' keyring is the one of the real agent's tests; here none is asked.
        OVEditField::setKeyringCheck([] { return true; });
        startApp();
        myAlice = addAccount("alice", true);
        myAlice->setDescription("Alice at work");
        myAlice->save();
        myBob = addAccount("bob", false);
        myBob->setDescription("bob");
        myBob->save();
        // The agent is started only after both accounts are saved, and the app is given 5000 ms to
        // connect to it.
        ASSERT_TRUE(myAgent.start());
        ASSERT_TRUE(waitFor([this] { return myApp->client().agentConnected(); }, 5000));
    }
    // Sends the same fetchStopped notice the agent would. userInitiated defaults to true because,
    // per the first window test, only fetches the user started open the window.
    void fetchFailed(std::int64_t account, int number, const std::string& message,
                     bool userInitiated = true) {
        OVDictionary parameters;
        parameters.setValue("recordID", account);
        parameters.setValue("haserror", true);
        parameters.setValue("errornumber", number);
        parameters.setValue("errormessage", message);
        parameters.setValue("userInitiated", userInitiated);
        myAgent.send("fetchStopped", parameters);
    }
    // Everything the stand-in sent has been handled once the marker's status came through.
    [[nodiscard]] bool settle() {
        // The listener watches the app's connected agent for a statusChanged event whose status is
        // "marker". It is removed before returning whether or not the marker arrived, so no stack
        // object stays registered.
        struct Marker final : OVListenerInterface {
            void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface*) override {
                seen = seen || (event->name() == "statusChanged" &&
                                event->getNamedParameter("status").toString() == "marker");
            }
            bool seen = false;
        } marker;
        const auto agent = myApp->connectedAgent();
        OVEventGlobals::ListenTo(&marker, agent.get());
        OVDictionary status;
        status.setValue("status", "marker");
        myAgent.send("statusChanged", status);
        const bool seen = waitFor([&] { return marker.seen; }, 5000);
        OVEventGlobals::stopListening(&marker);
        return seen;
    }
    template <typename T> static T* child(QWidget& window, const char* name) {
        // findChild matches by object name and returns null when none exists, so text() and the
        // callers rely on the named child being present.
        return window.findChild<T*>(QLatin1String(name));
    }
    static QString text(QWidget& window, const char* name) {
        return child<QLabel>(window, name)->text();
    }

    void TearDown() override {
        DesktopTest::TearDown();
        // The base TearDown runs first, then the keyring check is reset to empty, so the check set
        // in SetUp does not reach other tests.
        OVEditField::setKeyringCheck({});
    }
    // The accounts model's record, which the windows edit.
    static AccountRecordPtr shared(const AccountRecordPtr& account) {
        // The windows edit the accounts model's record, not the fixture's own copy, so reading
        // through the model shows a change made in a window.
        return AccountModels::accountsModel()
            ->value(account->accountID())
            .toObject<AccountRecord>();
    }

    AccountRecordPtr myAlice;
    AccountRecordPtr myBob;
};

TEST_F(AccountErrorsTest, OnlyAFetchTheUserStartedOpensTheWindowAndErrorsCollectUntilDone) {
    FetchErrorWindow& window = myApp->fetchErrorWindow();
    // This fetch was not user-initiated. Once settle confirms it was handled, the window is
    // expected to stay hidden and empty.
    fetchFailed(myBob->accountID(), OVMailError::HostNotFound, "Host not found", false);
    ASSERT_TRUE(settle());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.count(), 0);

    fetchFailed(myAlice->accountID(), -301, "-ERR [AUTH] Password incorrect");
    ASSERT_TRUE(waitFor([&] { return window.isVisible(); }, 5000));
    EXPECT_EQ(window.windowTitle(), "Error: Alice at work");
    EXPECT_EQ(text(window, "heading"), "Problem fetching mail");
    const QString shown = text(window, "errordisplay");
    EXPECT_TRUE(shown.endsWith("\n\nThere was a problem fetching mail from the account called "
                               "Alice at work: -ERR [AUTH] Password incorrect"))
        << shown.toStdString();
    EXPECT_TRUE(text(window, "solutions")
                    .contains("did not recognize your username or your "
                              "password"));
    EXPECT_EQ(child<QLineEdit>(window, "username")->text(), "alice");
    EXPECT_EQ(child<QLineEdit>(window, "mailserver")->text(), "mail.example.org");
    EXPECT_EQ(child<QLineEdit>(window, "password")->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(child<QCheckBox>(window, "enabled")->isChecked());
    // With one error, back and forward are hidden, and the title has no "of" count.
    EXPECT_FALSE(child<QPushButton>(window, "back")->isVisible());
    EXPECT_FALSE(child<QPushButton>(window, "forward")->isVisible());

    // A second error makes the window show the newest one, "2 of 2", with back enabled and forward
    // disabled at the end of the list.
    fetchFailed(myBob->accountID(), OVMailError::HostNotFound, "Host not found");
    ASSERT_TRUE(waitFor([&] { return window.count() == 2; }, 5000));
    EXPECT_EQ(window.windowTitle(), "Error 2 of 2: bob");
    EXPECT_EQ(child<QLineEdit>(window, "username")->text(), "bob");
    EXPECT_TRUE(text(window, "solutions").startsWith("Kestrix was unable to locate the server"));
    EXPECT_TRUE(child<QPushButton>(window, "back")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(window, "forward")->isEnabled());
    QTest::mouseClick(child<QPushButton>(window, "back"), Qt::LeftButton);
    EXPECT_EQ(window.windowTitle(), "Error 1 of 2: Alice at work");
    EXPECT_EQ(child<QLineEdit>(window, "username")->text(), "alice");
    EXPECT_FALSE(child<QPushButton>(window, "back")->isEnabled());
    EXPECT_TRUE(child<QPushButton>(window, "forward")->isEnabled());

    // The account corrected in the window is the accounts' record.
    child<QCheckBox>(window, "enabled")->click();
    EXPECT_FALSE(shared(myAlice)->enabled());

    // Help opens a local page, and myUrls records each URL opened.
    QTest::mouseClick(child<QPushButton>(window, "help"), Qt::LeftButton);
    ASSERT_FALSE(myUrls.urls().empty());
    EXPECT_TRUE(myUrls.urls().back().toLocalFile().endsWith("/index79.html"));

    // Done hides the window and clears its errors. The next error starts a fresh list, so the
    // title is again without a count.
    QTest::mouseClick(child<QPushButton>(window, "done"), Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.count(), 0);
    fetchFailed(myBob->accountID(), OVMailError::RemoteClosed, "Closed");
    ASSERT_TRUE(waitFor([&] { return window.isVisible(); }, 5000));
    EXPECT_EQ(window.windowTitle(), "Error: bob");
}

TEST_F(AccountErrorsTest, TestSettingsAsksTheAgentAndShowsTheResult) {
    FetchErrorWindow& window = myApp->fetchErrorWindow();
    fetchFailed(myAlice->accountID(), -301, "Password incorrect");
    ASSERT_TRUE(waitFor([&] { return window.isVisible(); }, 5000));
    auto* test = child<QPushButton>(window, "testSettings");
    auto* editor = child<OVRecordRect>(window, "AccountRect");
    auto* arrows = child<QProgressBar>(window, "testArrows");
    EXPECT_FALSE(arrows->isVisible());

    QTest::mouseClick(test, Qt::LeftButton);
    // Clicking Test sends SendTextToApp with code 504 and the account id as text. While the answer
    // is awaited, the progress bar shows and the button and the account editor are disabled.
    ASSERT_TRUE(waitFor([&] { return !myAgent.received("SendTextToApp").empty(); }, 5000));
    const OVEventPtr asked = myAgent.received("SendTextToApp").back();
    EXPECT_EQ(asked->getNamedParameter("code"), 504);
    EXPECT_EQ(asked->getNamedParameter("text").toString(), std::to_string(myAlice->accountID()));
    EXPECT_TRUE(arrows->isVisible());
    EXPECT_FALSE(test->isEnabled());
    EXPECT_FALSE(editor->isEnabled());

    OVDictionary result;
    result.setValue("recordID", myAlice->accountID());
    result.setValue("success", true);
    {
        // Within this block the expected message is answered with OK. The test waits until it has
        // been answered, after which the controls are enabled again.
        DialogAnswer ok(QStringLiteral("Account settings look OK!"), QStringLiteral("OK"));
        myAgent.send("TestStarted", result);
        myAgent.send("TestResultReceived", result);
        ASSERT_TRUE(waitFor([&] { return ok.answered(); }, 5000));
    }
    EXPECT_FALSE(arrows->isVisible());
    EXPECT_TRUE(test->isEnabled());
    EXPECT_TRUE(editor->isEnabled());

    // A failure shows the server's message; Help opens the page.
    QTest::mouseClick(test, Qt::LeftButton);
    result.setValue("success", false);
    result.setValue("errorMessage", "-ERR Authentication failed.");
    {
        DialogAnswer help(QStringLiteral("There is a problem with the settings for this account."),
                          QStringLiteral("Help"));
        myAgent.send("TestResultReceived", result);
        ASSERT_TRUE(waitFor([&] { return help.answered(); }, 5000));
        EXPECT_TRUE(help.text().contains("The error reported by the server was:"));
        EXPECT_TRUE(help.text().contains("-ERR Authentication failed."));
    }
    ASSERT_TRUE(waitFor([&] { return !myUrls.urls().empty(); }, 5000));
    EXPECT_TRUE(myUrls.urls().back().toLocalFile().endsWith("/index79.html"));
    EXPECT_FALSE(window.findChild<QProgressBar*>("testArrows")->isVisible());
}

// The test ends when the agent goes away or does not answer in time; the tester is then ready
// for the next one.
TEST_F(AccountErrorsTest, TheTestEndsWhenTheAgentGoesAwayOrAfterTheTimeOut) {
    QWidget window;
    window.show();
    // The tester gets a 300 ms time-out, so the time-out path is reached quickly. It is attached
    // to a bare window of its own.
    AccountTester tester(myApp->client().agentLocator(), {}, std::chrono::milliseconds(300));
    tester.attach(window);
    QSignalSpy finished(&tester, &AccountTester::finished);
    {
        DialogAnswer timeout(QStringLiteral("did not end within"), QStringLiteral("OK"));
        // No result is sent, so after 300 ms the tester ends the test with the "did not end
        // within" message and emits finished once with false.
        tester.test(myAlice->accountID());
        EXPECT_TRUE(tester.testing());
        ASSERT_TRUE(waitFor([&] { return timeout.answered(); }, 5000));
    }
    EXPECT_FALSE(tester.testing());
    ASSERT_EQ(finished.count(), 1);
    EXPECT_FALSE(finished.at(0).at(0).toBool());

    {
        DialogAnswer quit(QStringLiteral("Kestrix Agent quit before the test ended."),
                          QStringLiteral("OK"));
        tester.test(myBob->accountID());
        EXPECT_TRUE(tester.testing());
        // Stopping the agent mid-test is expected to end the test with the quit message.
        myAgent.stop();
        ASSERT_TRUE(waitFor([&] { return quit.answered(); }, 5000));
    }
    EXPECT_FALSE(tester.testing());
    // No agent: the test fails at once.
    {
        DialogAnswer none(QStringLiteral("Kestrix Agent is not running"), QStringLiteral("OK"));
        // With the agent stopped, the message is already answered when test returns, so no waitFor
        // is used.
        tester.test(myBob->accountID());
        EXPECT_TRUE(none.answered());
    }
    EXPECT_FALSE(tester.testing());
}

TEST_F(AccountErrorsTest, EverySendErrorOpensTheSendWindowAndOneWithoutAnErrorSaysSo) {
    // The outgoing account gets only a server and a user name. The window title and the message
    // name it by its mail server.
    auto out = std::dynamic_pointer_cast<OutAccountRecord>(
        AccountModels::outAccountsTable()->getNewRecord());
    out->setMailserver("smtp.example.org");
    out->setUsername("alice");
    out->save();
    SendErrorWindow& window = myApp->sendErrorWindow();
    OVDictionary parameters;
    parameters.setValue("recordID", out->accountID());
    // This notice carries only the record id and no haserror. The window still opens, and its text
    // says there was no connection to the outgoing server.
    myAgent.send("smtpSendError", parameters);
    ASSERT_TRUE(waitFor([&] { return window.isVisible(); }, 5000));
    EXPECT_EQ(window.windowTitle(), "Error: smtp.example.org");
    EXPECT_EQ(text(window, "heading"), "Problem sending mail");
    EXPECT_TRUE(text(window, "errordisplay")
                    .endsWith("There was a problem sending mail through the account called "
                              "smtp.example.org. Kestrix could not connect to the outgoing mail "
                              "server."));
    // The send window has no enabled checkbox, so findChild returns null.
    EXPECT_EQ(child<QCheckBox>(window, "enabled"), nullptr);
    EXPECT_EQ(child<QLineEdit>(window, "mailserver")->text(), "smtp.example.org");

    // The second notice carries the Refused number, and the test expects the same SSL advice a
    // fetch error gets.
    parameters.setValue("haserror", true);
    parameters.setValue("errornumber", OVMailError::Refused);
    parameters.setValue("errormessage", "Connection refused");
    myAgent.send("smtpSendError", parameters);
    ASSERT_TRUE(waitFor([&] { return window.count() == 2; }, 5000));
    EXPECT_EQ(window.windowTitle(), "Error 2 of 2: smtp.example.org");
    EXPECT_TRUE(text(window, "errordisplay").endsWith("smtp.example.org. Connection refused"));
    EXPECT_TRUE(text(window, "solutions").contains("\"Use SSL When Possible.\""));
}

TEST_F(AccountErrorsTest, BothWindowsWorkFromTheKeyboard) {
    // Two fetch errors are raised so that back and forward are active during the keyboard check.
    fetchFailed(myAlice->accountID(), -301, "Password incorrect");
    fetchFailed(myBob->accountID(), -301, "Password incorrect");
    ASSERT_TRUE(waitFor([&] { return myApp->fetchErrorWindow().count() == 2; }, 5000));
    EXPECT_TRUE(KestrixTest::checkKeyboardAndScaling(myApp->fetchErrorWindow()));
    KestrixTest::saveScreenshot(myApp->fetchErrorWindow(), QStringLiteral("fetch-error-window"));
    // An outgoing account that is gone meanwhile.
    myAgent.send("smtpSendError", {});
    ASSERT_TRUE(waitFor([&] { return myApp->sendErrorWindow().isVisible(); }, 5000));
    EXPECT_TRUE(KestrixTest::checkKeyboardAndScaling(myApp->sendErrorWindow()));
    KestrixTest::saveScreenshot(myApp->sendErrorWindow(), QStringLiteral("send-error-window"));
}

} // namespace
