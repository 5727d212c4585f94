// The account sheets on a display: every sheet and the delivery window worked from the keyboard
// and read at this scale (with the stand-in agent), and the SMTP test sheet's message going out
// through the real kestrix-agent to a real SMTP server, to the address the user typed, once.
#include "desktop/accountselector.h"
#include "desktop/accountsheets.h"
#include "desktop/boundcontrols.h"
#include "desktop/deliverywindow.h"
#include "desktop/emailclientpopup.h"
#include "desktop/smtptestsheet.h"
#include "localmail/mailclientsmodule.h"
#include "model/clientagentmodels.h"
#include "retrieval/accountmodels.h"
#include "tests/desktop/bounddata.h"
#include "tests/gui/realagentfixture.h"
#include "tests/reporting/smtpserver.h"
#include "tests/support/keyboardcheck.h"
#include "tests/support/testmail.h"

#include <QApplication>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

namespace {

using KestrixTest::kAgentStart;
using KestrixTest::waitFor;

// The address typed into the sheet; the server's envelope must list exactly this recipient, not
// the account owner's address set on the account record.
constexpr const char* kTyped = "bob@example.net";

// Runs a local SMTP server started with --no-starttls, so the outgoing account below connects
// without SSL and without a log-in.
class SmtpTestSheetTest : public KestrixTest::RealAgentTest {
protected:
    // The outgoing account on the server, without a log-in (the server asks for none).
    [[nodiscard]] OutAccountRecordPtr addOutAccount() const {
        // Each call makes and saves a new outgoing account record that points at this fixture's
        // server.
        auto account = std::dynamic_pointer_cast<OutAccountRecord>(
            AccountModels::outAccountsTable()->getNewRecord());
        account->setMailserver("127.0.0.1");
        account->setSsl(0);
        account->setUsecustomport(true);
        // The server listens on its own port, so the custom-port flag is set and this port is
        // stored with it.
        account->setPort(myServer.port());
        account->setEnabled(true);
        account->save();
        return account;
    }
    // Opens the email database file directly and counts the rows with this id whose folder is not
    // 2.
    [[nodiscard]] int storedOutsideTheTrash(std::int64_t id) const {
        KestrixTest::OutsideReader email(ClientAgentModels::datafolder() + QLatin1Char('/') +
                                         QLatin1String(ClientAgentModels::kEmailDatabaseName));
        // The id comes from sendTest and is appended as a number, so the query text holds no user
        // input.
        return email.number("SELECT count(*) FROM email WHERE folder <> 2 AND emailid = " +
                            std::to_string(id));
    }

    // The server is started with the fixture, so the test only has to check that it runs.
    KestrixTest::TestSmtpServer myServer{{QStringLiteral("--no-starttls")}};
};

TEST_F(SmtpTestSheetTest, TheTestMessageReachesTheTypedAddressOnce) {
    ASSERT_TRUE(myServer.running()) << myServer.report().toStdString();
    startWithRealAgent();
    ASSERT_TRUE(waitFor([&] { return acceptedAgent(); }, kAgentStart));
    const OutAccountRecordPtr account = addOutAccount();
    const AccountRecordPtr own = addAccount("me", false, false);
    own->setEmailaddress("me@example.org");
    own->save();

    MainWindow& main = myApp->mainWindow();
    // Queued before sendTest, so it runs once the event loop turns inside sendTest, while the
    // sheet is the active modal widget. An ASSERT in the lambda returns only from the lambda.
    QTimer::singleShot(0, [] {
        auto* sheet = qobject_cast<SmtpTestSheet*>(QApplication::activeModalWidget());
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        EXPECT_TRUE(sheet->addressBox().hasFocus());
        QTest::keyClicks(sheet->addressBox().lineEdit(), QString::fromLatin1(kTyped));
        EXPECT_TRUE(KestrixTest::checkKeyboardAndScaling(*sheet));
        KestrixTest::saveScreenshot(*sheet, QStringLiteral("smtp-test-sheet-") + scale());
        // Clicking Test ends the sheet, so sendTest can return the id of the message it queued.
        sheet->testButton().click();
    });
    const std::int64_t id = SmtpTestSheet::sendTest(account, &main, myApp->client());
    // A positive id means a message record was made; zero or less fails the test here.
    ASSERT_GT(id, 0);
    // Delivery goes through the real agent, so the wait uses the agent's start-up bound, not a
    // short timeout.
    ASSERT_TRUE(waitFor([&] { return !myServer.messages().empty(); }, kAgentStart))
        << myServer.log().toStdString();
    // Nothing more arrives.
    QTest::qWait(2000);
    // Taken after the two-second wait, so a second copy arriving late would make the count 2.
    const auto stored = myServer.messages();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].envelope.value("rcpt_tos").toArray(),
              QJsonArray{QString::fromLatin1(kTyped)});
    EXPECT_TRUE(stored[0].data.contains("Subject: Test from Kestrix\r\n"));
    EXPECT_TRUE(stored[0].data.contains(
        "Kestrix was able to send a message to this address with the selected settings."));
    // The message never stood among live mail; once sent its record goes.
    EXPECT_EQ(storedOutsideTheTrash(id), 0);
}

using SheetsAtThisScale = KestrixTest::RealAgentTest;

// Runs a test mail program, set up through an environment variable, instead of a real mail client.
TEST_F(SheetsAtThisScale, EverySheetWorksFromTheKeyboardAndReads) {
    startApp();
    const QString config = myHome.root() + QStringLiteral("/testmail.ini");
    // One POP3 and one IMAP account, so the add-account sheet has a list of two to show.
    KestrixTest::writeFile(config, "[Account pop1]\ntype = POP3\ndescription = Work\n"
                                   "server = pop.example.org\nport = 995\nuser = alice\n\n"
                                   "[Account imap1]\ntype = IMAP\ndescription = Home\n"
                                   "server = imap.example.org\nport = 993\nuser = alice\n");
    qputenv("KESTRIX_TEST_MAIL_CONFIG", QFile::encodeName(config));
    ASSERT_TRUE(KestrixTest::installTestMail(MailClientsModule::scriptsFolder(),
                                             MailClientsModule::supportFolder()));
    // An ASSERT inside this lambda only leaves the lambda, so the remaining windows are still
    // checked.
    const auto check = [](QWidget& window, const char* name) {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_TRUE(KestrixTest::checkKeyboardAndScaling(window)) << name;
        KestrixTest::saveScreenshot(window, QString::fromLatin1(name) + QLatin1Char('-') + scale());
    };
    IncomingOptionsSheet incoming;
    incoming.edit(addAccount("alice", false));
    // Clicked before the check, so the sheet is checked and pictured with the custom-port box
    // clicked.
    incoming.customPortBox().click();
    check(incoming, "incoming-options-sheet");
    OutgoingOptionsSheet outgoing;
    outgoing.edit(AccountModels::outAccountsTable()->getNewRecord());
    check(outgoing, "outgoing-options-sheet");
    ProxyPortSheet proxy;
    check(proxy, "proxy-port-sheet");
    DeliveryWindow delivery;
    check(delivery, "delivery-window");

    AddAccountSheet add;
    // The spy is made before the program is chosen, so a gotList emitted soon after is still
    // caught.
    QSignalSpy got(&add.selector(), &AccountSelectorListbox::gotList);
    const int row = add.programs().findText(QString::fromLatin1(KestrixTest::kTestMail));
    ASSERT_GE(row, 0);
    add.programs().setCurrentIndex(row);
    // setCurrentIndex does not emit activated, so the signal is sent by hand to make the sheet
    // read that program's accounts.
    Q_EMIT add.programs().activated(row);
    ASSERT_TRUE(got.wait(30000));
    // Row 0 is checked so the sheet is checked and pictured with an account chosen.
    add.selector().setChecked(0, true);
    check(add, "add-account-sheet");
    qunsetenv("KESTRIX_TEST_MAIL_CONFIG");
}

} // namespace
