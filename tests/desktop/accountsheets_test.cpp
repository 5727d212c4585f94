// The account sheets on the program's real data, read back from the files from outside: the
// options sheets of an incoming and an outgoing account and the proxy port sheet.
#include "desktop/accountselector.h"
#include "desktop/accountsheets.h"
#include "desktop/boundcontrols.h"
#include "desktop/emailclientpopup.h"
#include "desktop/recordrect.h"
#include "desktop/smtptestsheet.h"
#include "model/clientagentmodels.h"
#include "model/emailtable.h"
#include "model/messagetypes.h"
#include "model/settings.h"
#include "retrieval/accountmodels.h"
#include "startup/programdata.h"
#include "tests/desktop/bounddata.h"
#include "tests/localmail/scriptfolder.h"
#include "tests/support/desktopfixture.h"
#include "tests/support/guiharness.h"
#include "tests/support/keyboardcheck.h"
#include "tests/support/testmail.h"
#include "tests/support/waitfor.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using KestrixTest::waitFor;

// Opens fresh program data and reads the accounts and settings databases through separate
// OutsideReaders. The checks therefore see what reached the files, not the records in memory.
class AccountSheetsTest : public KestrixTest::FreshDataTest {
protected:
    void open() override { ProgramData::open(); }
    void SetUp() override {
        FreshDataTest::SetUp();
        myAccounts = std::make_unique<KestrixTest::OutsideReader>(
            ClientAgentModels::datafolder() + QLatin1Char('/') +
            QLatin1String(ClientAgentModels::kAccountsDatabaseName));
        mySettings = std::make_unique<KestrixTest::OutsideReader>(
            ClientAgentModels::prefFolder() + QLatin1Char('/') +
            QLatin1String(ClientAgentModels::kSettingsDatabaseName));
    }
    void TearDown() override {
        myAccounts.reset();
        mySettings.reset();
        // Closes every top-level window, so no sheet left open by a test outlasts it.
        for (QWidget* window : QApplication::topLevelWidgets())
            window->close();
        FreshDataTest::TearDown();
    }

    // Saves a new incoming account for alice on mail.example.org with the given ssl tag, so it has
    // an id that the file can be queried by.
    static AccountRecordPtr addIncoming(int ssl) {
        auto account = std::dynamic_pointer_cast<AccountRecord>(
            AccountModels::accountsTable()->getNewRecord());
        account->setUsername("alice");
        account->setMailserver("mail.example.org");
        account->setSsl(ssl);
        account->save();
        return account;
    }
    // Saves an outgoing account on smtp.example.org with ssl tag 2.
    static OutAccountRecordPtr addOutgoing() {
        auto account = std::dynamic_pointer_cast<OutAccountRecord>(
            AccountModels::outAccountsTable()->getNewRecord());
        account->setMailserver("smtp.example.org");
        account->setUsername("alice");
        account->setSsl(2);
        account->save();
        return account;
    }
    // The column of the incoming account, read from the file.
    [[nodiscard]] std::string incoming(std::int64_t id, const std::string& column) {
        // The column name goes straight into the SQL, so it must be a column of Accounts. The
        // result is the first value as text.
        return myAccounts->text("SELECT " + column +
                                " FROM Accounts WHERE accountid = " + std::to_string(id));
    }
    [[nodiscard]] std::string outgoing(std::int64_t id, const std::string& column) {
        return mySettings->text("SELECT " + column +
                                " FROM OutAccounts WHERE accountid = " + std::to_string(id));
    }
    // Clears the field by selecting all and pressing Backspace, then types the text key by key as
    // a user would. flushPending is called before the file is read.
    static void type(OVEditField& field, const QString& text) {
        field.setFocus();
        field.selectAll();
        QTest::keyClick(&field, Qt::Key_Backspace);
        QTest::keyClicks(&field, text);
        field.flushPending();
        // The box's choice follows the written port on the event loop.
        QApplication::processEvents();
    }
    // Gives the texts of the box's rows in order, so the choices offered can be compared.
    static QStringList rows(const QComboBox& popup) {
        QStringList out;
        for (int row = 0; row < popup.count(); ++row)
            out << popup.itemText(row);
        return out;
    }

    // The folder and home where AccountSelectorTest installs the Test Mail script and its config.
    KestrixTest::ScriptHome myScripts;
    std::unique_ptr<KestrixTest::OutsideReader> myAccounts;
    std::unique_ptr<KestrixTest::OutsideReader> mySettings;
};

TEST_F(AccountSheetsTest, IncomingOptionsOfferEverySecurityTagAndKeepTheUsersCustomPort) {
    const AccountRecordPtr account = addIncoming(0);
    IncomingOptionsSheet sheet;
    sheet.edit(account);
    sheet.show();
    // Five security choices for an incoming account. Rows 3 and 4 both mention TLS 1.2 or later.
    EXPECT_EQ(rows(sheet.security()).size(), 5);
    EXPECT_TRUE(rows(sheet.security())[3].contains(QLatin1String("TLS 1.2 or later")));
    EXPECT_TRUE(rows(sheet.security())[4].contains(QLatin1String("TLS 1.2 or later")));
    EXPECT_EQ(sheet.security().currentText(), QStringLiteral("Never use SSL"));
    // The port field stays disabled until the custom port box is ticked.
    EXPECT_FALSE(sheet.portField().isEnabled());

    // Each tag reaches the file as it is chosen.
    const std::vector<int> tags = {2, 1, 0, 3, 4};
    for (int row = 0; row < 5; ++row) {
        sheet.security().setCurrentIndex(row);
        // setCurrentIndex alone does not emit activated, so the signal of a user's choice is sent
        // by hand.
        Q_EMIT sheet.security().activated(row);
        EXPECT_EQ(incoming(account->id(), "ssl"), std::to_string(tags[std::size_t(row)]));
    }
    // Back to row 2, tag 0, the "Never use SSL" case that the next step depends on.
    sheet.security().setCurrentIndex(2);
    Q_EMIT sheet.security().activated(2);

    // With "Never use SSL" the record's own rule would untick the box for 2110; the user's tick
    // stays.
    sheet.customPortBox().click();
    EXPECT_TRUE(sheet.portField().isEnabled());
    type(sheet.portField(), QStringLiteral("2110"));
    type(sheet.addressField(), QStringLiteral("alice@example.org"));
    // Each value is already in the file before Done is pressed.
    EXPECT_EQ(incoming(account->id(), "originalPort"), "2110");
    EXPECT_EQ(incoming(account->id(), "usecustomport"), "1");
    EXPECT_EQ(incoming(account->id(), "emailaddress"), "alice@example.org");
    EXPECT_TRUE(sheet.customPortBox().isChecked());

    // Unticking the box disables the field again and writes 0 to the file at once.
    sheet.customPortBox().click();
    EXPECT_FALSE(sheet.portField().isEnabled());
    EXPECT_EQ(incoming(account->id(), "usecustomport"), "0");
    sheet.doneButton().click();
    EXPECT_FALSE(sheet.isVisible());
}

TEST_F(AccountSheetsTest, ACustomPortOutsideTheRangeKeepsTheSheetOpenWithANote) {
    const AccountRecordPtr account = addIncoming(1);
    IncomingOptionsSheet sheet;
    sheet.edit(account);
    sheet.show();
    sheet.customPortBox().click();
    // An empty port is outside the range, so Done must keep the sheet open and show the note.
    type(sheet.portField(), QString());
    sheet.doneButton().click();
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_TRUE(sheet.findChild<QLabel*>(QStringLiteral("portNote"))->isVisible());
    // The validator lets no sixth digit in, nor a port above 65535.
    type(sheet.portField(), QStringLiteral("99999"));
    // The field reports the input as unacceptable, and Done again leaves the sheet open.
    EXPECT_FALSE(sheet.portField().hasAcceptableInput());
    sheet.doneButton().click();
    EXPECT_TRUE(sheet.isVisible());

    // An acceptable port lets Done close the sheet and store both the port and the tick.
    type(sheet.portField(), QStringLiteral("1995"));
    sheet.doneButton().click();
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(incoming(account->id(), "originalPort"), "1995");
    EXPECT_EQ(incoming(account->id(), "usecustomport"), "1");
}

TEST_F(AccountSheetsTest, OutgoingOptionsOfferThreeTagsAndAPortOfTheirOwn) {
    const OutAccountRecordPtr account = addOutgoing();
    OutgoingOptionsSheet sheet;
    sheet.edit(account);
    sheet.show();
    // An outgoing account offers three rows. The account saved with tag 2 opens on row 0, "Use SSL
    // when possible".
    EXPECT_EQ(rows(sheet.security()),
              (QStringList{QStringLiteral("Use SSL when possible"),
                           QStringLiteral("Always use SSL"), QStringLiteral("Never use SSL")}));
    EXPECT_EQ(sheet.security().currentIndex(), 0);
    // The outgoing sheet has no e-mail address field.
    EXPECT_FALSE(sheet.findChild<OVEditField*>(QStringLiteral("emailaddress")));
    sheet.security().setCurrentIndex(1);
    Q_EMIT sheet.security().activated(1);
    sheet.customPortBox().click();
    type(sheet.portField(), QStringLiteral("2525"));
    sheet.doneButton().click();
    // Row 1 stores tag 1. The port and the tick go to OutAccounts in the settings file.
    EXPECT_EQ(outgoing(account->id(), "ssl"), "1");
    EXPECT_EQ(outgoing(account->id(), "port"), "2525");
    EXPECT_EQ(outgoing(account->id(), "usecustomport"), "1");
}

TEST_F(AccountSheetsTest, TheProxyPortSheetShowsTheSettingAndChangesNothing) {
    CoreModels::SettingsModel()->setValue(std::string(SettingsKeys::POPProxyPort), 6044);
    ProxyPortSheet sheet;
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    // The field shows the stored setting, selected and focused so that typing would replace it.
    EXPECT_EQ(sheet.portField().text(), QStringLiteral("6044"));
    EXPECT_EQ(sheet.portField().selectedText(), QStringLiteral("6044"));
    EXPECT_TRUE(sheet.portField().hasFocus());
    EXPECT_FALSE(sheet.findChild<QPushButton*>(QStringLiteral("change"))->isEnabled());
    EXPECT_TRUE(sheet.findChild<QLabel*>(QStringLiteral("notImplemented"))->isVisible());
    sheet.findChild<QPushButton*>(QStringLiteral("cancel"))->click();
    EXPECT_FALSE(sheet.isVisible());
    // Cancel closes the sheet and leaves the setting at 6044.
    EXPECT_EQ(CoreModels::SettingsModel()->value(std::string(SettingsKeys::POPProxyPort)).toInt(),
              6044);
}

TEST_F(AccountSheetsTest, TheSheetsWorkFromTheKeyboardAndRead) {
    IncomingOptionsSheet incoming;
    incoming.edit(addIncoming(1));
    // The box is ticked before the check, so the port field is enabled while the keyboard is
    // checked.
    incoming.customPortBox().click();
    incoming.show();
    EXPECT_TRUE(KestrixTest::checkKeyboardAndScaling(incoming));
    KestrixTest::saveScreenshot(incoming, QStringLiteral("incoming-options-sheet"));
    OutgoingOptionsSheet outgoing;
    outgoing.edit(addOutgoing());
    outgoing.show();
    EXPECT_TRUE(KestrixTest::checkKeyboardAndScaling(outgoing));
    KestrixTest::saveScreenshot(outgoing, QStringLiteral("outgoing-options-sheet"));
    ProxyPortSheet proxy;
    proxy.show();
    EXPECT_TRUE(KestrixTest::checkKeyboardAndScaling(proxy));
    KestrixTest::saveScreenshot(proxy, QStringLiteral("proxy-port-sheet"));
}

} // namespace

namespace {

// The SMTP test in the program with the stand-in agent connected.
class SmtpTestSheetTest : public KestrixTest::DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        startApp();
        ASSERT_TRUE(myAgent.start());
        ASSERT_TRUE(waitFor([this] { return myApp->client().agentConnected(); }, 5000));
        auto account = std::dynamic_pointer_cast<OutAccountRecord>(
            AccountModels::outAccountsTable()->getNewRecord());
        account->setMailserver("smtp.example.org");
        account->save();
        myOutAccount = account;
        auto incoming = addAccount("alice", false);
        incoming->setEmailaddress("alice@example.org");
        incoming->save();
    }
    // Runs the test sheet and works it, once it shows, with the steps.
    std::int64_t runSheet(const std::function<void(SmtpTestSheet&)>& steps) {
        // sendTest shows the sheet modally and does not return until it closes. This zero timer
        // fires inside that modal loop and works the active sheet with the steps. ASSERT_TRUE here
        // only leaves the lambda.
        QTimer::singleShot(0, [&steps] {
            auto* sheet = qobject_cast<SmtpTestSheet*>(QApplication::activeModalWidget());
            ASSERT_TRUE(sheet);
            steps(*sheet);
        });
        // Returns the id of the stored test message, or -1 when nothing was sent.
        return SmtpTestSheet::sendTest(myOutAccount, nullptr, myApp->client());
    }
    [[nodiscard]] std::vector<std::string> sent() const {
        std::vector<std::string> texts;
        for (const OVEventPtr& event : myAgent.received("SendTextToApp"))
            texts.push_back(std::to_string(event->getNamedParameter("code").toInt()) + " " +
                            event->getNamedParameter("text").toString());
        return texts;
    }

    OutAccountRecordPtr myOutAccount;
};

TEST_F(SmtpTestSheetTest, TestStoresTheMessageInTheTrashAndAsksTheAgentToSendIt) {
    const std::int64_t id = runSheet([](SmtpTestSheet& sheet) {
        // alice's address is offered as row 0, yet Test stays disabled until an address is typed.
        EXPECT_EQ(sheet.addressBox().findRow(QStringLiteral("alice@example.org")), 0);
        EXPECT_FALSE(sheet.testButton().isEnabled());
        KestrixTest::saveScreenshot(sheet, QStringLiteral("smtp-test-sheet"));
        EXPECT_TRUE(KestrixTest::checkKeyboardAndScaling(sheet));
        QTest::keyClicks(sheet.addressBox().lineEdit(), QStringLiteral("bob@example.net"));
        EXPECT_TRUE(sheet.testButton().isEnabled());
        sheet.testButton().click();
    });
    ASSERT_GT(id, 0);
    const EmailRecordCorePtr record = EmailTable::registered()->record(id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->folder(), MailFolders::Trash);
    EXPECT_EQ(record->smtpServer(), myOutAccount->id());
    const std::string headers = record->Headers();
    // rfind with position 0 checks that the headers start with this text. The Date value changes
    // from run to run, so it is left out.
    EXPECT_EQ(headers.rfind("From: bob@example.net\r\nTo: bob@example.net\r\n"
                            "Subject: Test from Kestrix\r\nDate: ",
                            0),
              0u)
        << headers;
    EXPECT_EQ(record->Body(),
              "Kestrix was able to send a message to this address with the selected settings.");
    ASSERT_TRUE(waitFor([this] { return !sent().empty(); }, 5000));
    // Exactly one request reaches the agent, carrying the stored message's id.
    EXPECT_EQ(sent(), std::vector<std::string>{"914 " + std::to_string(id)});
    // The address is kept for the next test.
    EXPECT_EQ(
        CoreModels::SettingsModel()->value(std::string(SmtpTestSheet::kAddressKey)).toString(),
        "bob@example.net");
}

TEST_F(SmtpTestSheetTest, CancelOrABlankAddressSendNothing) {
    const struct {
        const char* typed;
        const char* button;
    } cases[] = {{"bob@example.net", "cancel"}, {"   ", "test"}};
    for (const auto& run : cases) {
        SCOPED_TRACE(run.button);
        const std::int64_t id = runSheet([&run](SmtpTestSheet& sheet) {
            sheet.addressBox().lineEdit()->clear();
            QTest::keyClicks(sheet.addressBox().lineEdit(), QString::fromLatin1(run.typed));
            auto* button = sheet.findChild<QPushButton*>(QString::fromLatin1(run.button));
            // A blank address leaves Test disabled; the sheet is closed as Enter would.
            if (button->isEnabled())
                button->click();
            else
                sheet.accept();
        });
        // Both cases return -1.
        EXPECT_EQ(id, -1);
    }
    // Gives a stray request time to arrive before the checks that none was sent and no e-mail row
    // exists.
    QTest::qWait(200);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(KestrixTest::OutsideReader(ClientAgentModels::datafolder() + QLatin1Char('/') +
                                         QLatin1String(ClientAgentModels::kEmailDatabaseName))
                  .number("SELECT count(*) FROM email"),
              0);
}

} // namespace

namespace {

using KestrixTest::readFile;

// In the form Test Mail writes it, so that a restored file compares byte for byte.
constexpr const char* kTestMailAccounts = "[Test Mail]\n"
                                          "needsPasswordSupplied = false\n"
                                          "\n"
                                          "[Account pop1]\n"
                                          "type = POP3\n"
                                          "description = Work\n"
                                          "server = pop.example.org\n"
                                          "port = 995\n"
                                          "user = alice\n"
                                          "security = ssl\n"
                                          "\n"
                                          "[Account imap1]\n"
                                          "type = IMAP\n"
                                          "description = Home\n"
                                          "server = imap.example.org\n"
                                          "port = 993\n"
                                          "user = alice\n"
                                          "security = ssl\n"
                                          "\n";
// Becomes the port that a proxied POP3 account is switched to in the Test Mail config, as "port =
// 6044".
constexpr int kProxyPort = 6044;

// The account list and the add-account sheet over the stand-in e-mail program "Test Mail".
class AccountSelectorTest : public AccountSheetsTest {
protected:
    // Installs the Test Mail script, writes its accounts config and points the script at that file
    // through KESTRIX_TEST_MAIL_CONFIG.
    void SetUp() override {
        AccountSheetsTest::SetUp();
        CoreModels::SettingsModel()->setValue(std::string(SettingsKeys::POPProxyPort), kProxyPort);
        ASSERT_TRUE(KestrixTest::installTestMail(myScripts.folder(), myScripts.support()));
        KestrixTest::writeFile(config(), kTestMailAccounts);
        qputenv("KESTRIX_TEST_MAIL_CONFIG", QFile::encodeName(config()));
    }
    void TearDown() override {
        qunsetenv("KESTRIX_TEST_MAIL_CONFIG");
        AccountSheetsTest::TearDown();
    }

    [[nodiscard]] QString config() const {
        return myScripts.home().root() + QStringLiteral("/testmail.ini");
    }
    [[nodiscard]] QByteArray calls() const {
        return readFile(myScripts.home().root() + QStringLiteral("/calls"));
    }
    // Asks the script for the program's accounts and waits up to 30 s for gotList.
    static bool listed(AccountSelectorListbox& selector) {
        QSignalSpy got(&selector, &AccountSelectorListbox::gotList);
        selector.listAccounts(QString::fromLatin1(KestrixTest::kTestMail));
        return got.wait(30000);
    }
    static bool processed(AccountSelectorListbox& selector) {
        QSignalSpy done(&selector, &AccountSelectorListbox::selectionsProcessed);
        selector.processSelections();
        // count() == 1 covers a selectionsProcessed that was emitted before processSelections
        // returned. Otherwise wait() would wait for a second signal and time out.
        return done.count() == 1 || done.wait(30000);
    }
    [[nodiscard]] int stored(const std::string& where) {
        // Counts the Accounts rows in the file that match the where clause, and "1" counts them
        // all.
        return myAccounts->number("SELECT count(*) FROM Accounts WHERE " + where);
    }
};

TEST_F(AccountSelectorTest, KestrixAccountsFromTheProgramsAccounts) {
    MailClientAS program(KestrixTest::kTestMail);
    const struct {
        const char* text;
        const char* user;
        const char* server;
        int port;
        bool proxied;
    } cases[] = {
        {"POP3\tWork\tlocalhost\t5033\ta%b%c\tp1", "a%b", "c", 110, true},
        {"IMAP\tHome\tlocalhost\t5033\tx%imap.example.org\ti1", "x", "imap.example.org", 143,
         false},
        {"POP3\tISP\tpop.example.org\t995\talice\tp2", "alice", "pop.example.org", 995, true},
        {"IMAP\tMail\timap.example.org\t993\talice\ti2", "alice", "imap.example.org", 993, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        const MailClientAccount account(row.text);
        ASSERT_TRUE(account.valid());
        // With false as the second argument no record is made. With true an unsaved record is
        // made.
        EXPECT_FALSE(AccountSelectorListbox::KXAccountFromCAccount(account, false, program));
        const AccountRecordPtr record =
            AccountSelectorListbox::KXAccountFromCAccount(account, true, program);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->id(), -1); // not saved
        EXPECT_EQ(record->username(), row.user);
        EXPECT_EQ(record->mailserver(), row.server);
        EXPECT_EQ(record->originalPort(), row.port);
        EXPECT_EQ(record->proxied(), row.proxied);
        EXPECT_EQ(record->accountType(), account.type);
        EXPECT_EQ(record->description(), account.description);
        EXPECT_EQ(record->emailAccountID(), account.id);
        EXPECT_EQ(record->emailProgramName(), KestrixTest::kTestMail);
        // The program code expected differs between the proxied rows and the others.
        EXPECT_EQ(record->emailProgramCode(), row.proxied ? "TEST" : "kXQ2");
    }
    // Making the records saved nothing to the file.
    EXPECT_EQ(stored("1"), 0);
}

TEST_F(AccountSelectorTest, ListingLeavesADisabledAccountAsItIsAndShowsItUnticked) {
    MailClientAS program(KestrixTest::kTestMail);
    const AccountRecordPtr work = AccountSelectorListbox::KXAccountFromCAccount(
        MailClientAccount("POP3\tWork\tpop.example.org\t995\talice\tpop1"), true, program);
    work->setProxied(false);
    work->setEnabled(false);
    work->save();
    // The same id in another program is another account.
    const AccountRecordPtr other = addIncoming(0);
    other->setEmailAccountID("imap1");
    other->setEmailProgramName("Other Mail");
    other->save();

    AccountSelectorListbox selector;
    selector.setShowExistingAccounts(true);
    ASSERT_TRUE(listed(selector));
    ASSERT_EQ(selector.topLevelItemCount(), 2);
    EXPECT_EQ(selector.topLevelItem(0)->text(AccountSelectorListbox::TypeColumn),
              QStringLiteral("POP3"));
    EXPECT_EQ(selector.topLevelItem(0)->text(AccountSelectorListbox::NameColumn),
              QStringLiteral("Work"));
    // Row 0 is the disabled stored account and row 1 the unadded imap1, so neither is ticked, and
    // listing alone marks nothing as changed.
    EXPECT_FALSE(selector.isChecked(0));
    EXPECT_FALSE(selector.isChecked(1));
    EXPECT_FALSE(selector.changed());
    EXPECT_FALSE(work->enabled());
    EXPECT_EQ(stored("enabled = 0 AND emailAccountID = 'pop1'"), 1);

    // Without existing accounts only the program's other account is offered.
    AccountSelectorListbox adding;
    // Without existing accounts, only imap1 is offered, because pop1 is already stored.
    ASSERT_TRUE(listed(adding));
    ASSERT_EQ(adding.topLevelItemCount(), 1);
    EXPECT_EQ(adding.accountOfRow(0).id, "imap1");

    // Applying without a change does nothing; a tick enables the stored account.
    EXPECT_TRUE(processed(selector));
    // Applying unchanged ticks enabled nothing. The one enabled row is the one added for "Other
    // Mail".
    EXPECT_EQ(stored("enabled = 1"), 1); // only the other program's
    selector.setChecked(0, true);
    EXPECT_TRUE(selector.changed());
    EXPECT_TRUE(processed(selector));
    // The tick enabled the stored pop1. The unticked imap1 row added no Test Mail account, so only
    // "Other Mail"'s imap1 exists.
    EXPECT_EQ(stored("enabled = 1 AND emailAccountID = 'pop1'"), 1);
    EXPECT_EQ(stored("emailAccountID = 'imap1'"), 1);
}

TEST_F(AccountSelectorTest, AddingBothAccountsProxiesThePop3OneAndUntickingItRestoresTheProgram) {
    AddAccountSheet sheet;
    sheet.show();
    const int row = sheet.programs().findText(QString::fromLatin1(KestrixTest::kTestMail));
    ASSERT_GE(row, 0);
    QSignalSpy got(&sheet.selector(), &AccountSelectorListbox::gotList);
    sheet.programs().setCurrentIndex(row);
    // Choosing the program starts the listing. The busy arrows show until gotList arrives.
    Q_EMIT sheet.programs().activated(row);
    EXPECT_TRUE(sheet.busyArrows().isVisible());
    ASSERT_TRUE(got.wait(30000));
    EXPECT_FALSE(sheet.busyArrows().isVisible());
    ASSERT_EQ(sheet.selector().topLevelItemCount(), 2);
    // Add stays disabled until at least one row is ticked.
    EXPECT_FALSE(sheet.addButton().isEnabled());
    EXPECT_TRUE(sheet.toggleAllButton().isEnabled());
    EXPECT_TRUE(sheet.findChild<QLabel*>(QStringLiteral("checkinstructions"))->isVisible());

    // Toggle All with the first row ticked unticks every row.
    sheet.selector().setChecked(0, true);
    EXPECT_TRUE(sheet.addButton().isEnabled());
    sheet.toggleAllButton().click();
    EXPECT_EQ(sheet.selector().NumberOfSelections(), 0);
    EXPECT_FALSE(sheet.addButton().isEnabled());
    sheet.toggleAllButton().click();
    EXPECT_EQ(sheet.selector().NumberOfSelections(), 2);
    EXPECT_TRUE(sheet.addButton().isEnabled());
    EXPECT_TRUE(KestrixTest::checkKeyboardAndScaling(sheet));
    KestrixTest::saveScreenshot(sheet, QStringLiteral("add-account-sheet"));

    QSignalSpy closed(&sheet, &QDialog::finished);
    sheet.addButton().click();
    // Adding works the Test Mail script, so the wait allows up to 30 s for the sheet to finish.
    ASSERT_TRUE(closed.wait(30000));
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_EQ(stored("1"), 2);
    // The POP3 account is taken over as proxied and keeps its real server and port 995 in the
    // record.
    EXPECT_EQ(stored("emailAccountID = 'pop1' AND proxied = 1 AND enabled = 1 AND "
                     "username = 'alice' AND mailserver = 'pop.example.org' AND "
                     "originalPort = 995 AND accountType = 0"),
              1);
    EXPECT_EQ(stored("emailAccountID = 'imap1' AND proxied = 0 AND originalPort = 993 AND "
                     "accountType = 1"),
              1)
        << myAccounts->text("SELECT emailAccountID || ' ' || ifnull(proxied, 'null') || ' ' || "
                            "originalPort || ' ' || accountType FROM Accounts WHERE "
                            "emailAccountID = 'imap1'");
    const QByteArray switched = readFile(config());
    // The program's POP3 entry is rewritten to localhost, port 6044, user alice%pop.example.org
    // and security none. This is the form that KXAccountFromCAccount splits back apart. The IMAP
    // entry is left as it was.
    EXPECT_TRUE(switched.contains("server = localhost\nport = 6044\n"
                                  "user = alice%pop.example.org\nsecurity = none\n"))
        << switched.toStdString();
    EXPECT_TRUE(switched.contains("server = imap.example.org\nport = 993\n"));

    // As the setup assistant lists them: unticking the POP3 account removes it and switches
    // the program back; ticking it again takes it over again.
    AccountSelectorListbox selector;
    selector.setShowExistingAccounts(true);
    ASSERT_TRUE(listed(selector));
    ASSERT_EQ(selector.topLevelItemCount(), 2);
    EXPECT_TRUE(selector.isChecked(0));
    EXPECT_TRUE(selector.isChecked(1));
    selector.setChecked(0, false);
    ASSERT_TRUE(processed(selector));
    EXPECT_EQ(stored("emailAccountID = 'pop1'"), 0);
    EXPECT_EQ(stored("emailAccountID = 'imap1'"), 1);
    // Unticking removes pop1 and restores the config to its first bytes, which is why
    // kTestMailAccounts is written in Test Mail's own form.
    EXPECT_EQ(readFile(config()), QByteArray(kTestMailAccounts));
    selector.setChecked(0, true);
    ASSERT_TRUE(processed(selector));
    EXPECT_EQ(stored("emailAccountID = 'pop1' AND proxied = 1 AND originalPort = 995"), 1);
    // Ticking it again writes the same switched config as the first time.
    EXPECT_EQ(readFile(config()), switched);
}

TEST_F(AccountSelectorTest, TheListIsMadeOffTheMainThreadBehindTheBusyArrows) {
    // The inserted line slows the script's listing, so the busy state lasts long enough to
    // observe.
    KestrixTest::writeFile(config(), QByteArray(kTestMailAccounts)
                                         .replace("[Test Mail]\n", "[Test Mail]\n"
                                                                   "sleep_allaccounts = 1\n"));
    AccountSelectorListbox selector;
    QSignalSpy busy(&selector, &AccountSelectorListbox::Processing);
    QSignalSpy got(&selector, &AccountSelectorListbox::gotList);
    selector.listAccounts(QString::fromLatin1(KestrixTest::kTestMail));
    EXPECT_TRUE(selector.busy());
    // The main thread serves its timers meanwhile.
    bool served = false;
    // Fires only if the main thread's event loop runs during the listing. It records busy() at
    // that moment, which must still be true.
    QTimer::singleShot(50, [&] { served = selector.busy(); });
    ASSERT_TRUE(got.wait(30000));
    EXPECT_TRUE(served);
    EXPECT_FALSE(selector.busy());
    EXPECT_EQ(selector.topLevelItemCount(), 2);
    // Processing is emitted twice: true when the listing starts and false when it ends.
    ASSERT_EQ(busy.count(), 2);
    EXPECT_TRUE(busy.at(0).at(0).toBool());
    EXPECT_FALSE(busy.at(1).at(0).toBool());

    // A program that cannot be scripted lists nothing.
    selector.listAccounts(QStringLiteral("No Such Mail"));
    ASSERT_TRUE(got.wait(30000));
    EXPECT_EQ(selector.topLevelItemCount(), 0);
}

TEST_F(AccountSelectorTest, CreatingANewAccountSavesItAndOpensIt) {
    AddAccountSheet sheet;
    AccountRecordPtr opened;
    sheet.setOpener([&opened](const AccountRecordPtr& account) { opened = account; });
    sheet.show();
    EXPECT_FALSE(sheet.addButton().isEnabled());
    // Choosing to create a new account is enough to enable Add, since no row needs a tick.
    sheet.createChoice().click();
    EXPECT_TRUE(sheet.addButton().isEnabled());
    sheet.addButton().click();
    // The new account is saved with an id above 0 and the description "Untitled Account", then
    // passed to the opener.
    ASSERT_TRUE(opened);
    EXPECT_GT(opened->id(), 0);
    EXPECT_EQ(stored("description = 'Untitled Account'"), 1);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
}

} // namespace
