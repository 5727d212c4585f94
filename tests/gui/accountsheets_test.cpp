// The account sheets on a display with the real kestrix-agent: the SMTP test sheet's message
// goes out through the agent to a real SMTP server, to the address the user typed, once.
#include "desktop/boundcontrols.h"
#include "desktop/smtptestsheet.h"
#include "model/clientagentmodels.h"
#include "retrieval/accountmodels.h"
#include "tests/desktop/bounddata.h"
#include "tests/gui/realagentfixture.h"
#include "tests/reporting/smtpserver.h"
#include "tests/support/keyboardcheck.h"

#include <QApplication>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace {

using KestrixTest::kAgentStart;
using KestrixTest::waitFor;

constexpr const char* kTyped = "bob@example.net";

class SmtpTestSheetTest : public KestrixTest::RealAgentTest {
protected:
    // The outgoing account on the server, without a log-in (the server asks for none).
    [[nodiscard]] OutAccountRecordPtr addOutAccount() const {
        auto account = std::dynamic_pointer_cast<OutAccountRecord>(
            AccountModels::outAccountsTable()->getNewRecord());
        account->setMailserver("127.0.0.1");
        account->setSsl(0);
        account->setUsecustomport(true);
        account->setPort(myServer.port());
        account->setEnabled(true);
        account->save();
        return account;
    }
    [[nodiscard]] int storedOutsideTheTrash(std::int64_t id) const {
        KestrixTest::OutsideReader email(ClientAgentModels::datafolder() + QLatin1Char('/') +
                                         QLatin1String(ClientAgentModels::kEmailDatabaseName));
        return email.number("SELECT count(*) FROM email WHERE folder <> 2 AND emailid = " +
                            std::to_string(id));
    }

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
    QTimer::singleShot(0, [] {
        auto* sheet = qobject_cast<SmtpTestSheet*>(QApplication::activeModalWidget());
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        EXPECT_TRUE(sheet->addressBox().hasFocus());
        QTest::keyClicks(sheet->addressBox().lineEdit(), QString::fromLatin1(kTyped));
        EXPECT_TRUE(KestrixTest::checkKeyboardAndScaling(*sheet));
        KestrixTest::saveScreenshot(*sheet, QStringLiteral("smtp-test-sheet-") + scale());
        sheet->testButton().click();
    });
    const std::int64_t id = SmtpTestSheet::sendTest(account, &main, myApp->client());
    ASSERT_GT(id, 0);
    ASSERT_TRUE(waitFor([&] { return !myServer.messages().empty(); }, kAgentStart))
        << myServer.log().toStdString();
    // Nothing more arrives.
    QTest::qWait(2000);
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

} // namespace
