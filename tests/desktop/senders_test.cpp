// The sender sheet over the real senders table of a running program: what a save stores, how a
// duplicate address is refused, one sheet per sender, and the address taken from a message.
#include "desktop/boundcontrols.h"
#include "desktop/clientmodule.h"
#include "desktop/desktopapp.h"
#include "desktop/mainwindow.h"
#include "desktop/senderimport.h"
#include "desktop/sendersheet.h"
#include "desktop/senderslist.h"
#include "filter/senders.h"
#include "tests/support/desktopfixture.h"
#include "tests/support/fakemessage.h"
#include "tests/support/keyboardcheck.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QUrl>

namespace {

using KestrixTest::DesktopTest;
using KestrixTest::waitFor;

class SenderSheetTest : public DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        DesktopSetup setup = testSetup();
        setup.beep = [this] { ++myBeeps; };
        startApp(setup);
    }
    static std::int64_t addSender(const std::string& address, int kind = SenderKind::Friend) {
        const SenderRecordPtr sender = SenderTable::shared()->newSender();
        sender->setAddress(address);
        sender->setKind(kind);
        sender->save();
        return sender->id();
    }
    static int count(const std::string& where = "1") {
        return SenderTable::shared()
            ->query("SELECT count(*) AS n FROM senders WHERE " + where)
            .field("n")
            .toInt();
    }
    // The sheet that editMe of the sender brings up.
    static SenderSheet* editorOf(const SenderRecordPtr& sender) {
        sender->edit();
        SenderSheet* sheet = nullptr;
        EXPECT_TRUE(waitFor([&] {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (auto* found = qobject_cast<SenderSheet*>(window); found && found->isVisible())
                    if (found->recordID() == sender->id())
                        sheet = found;
            return sheet != nullptr;
        }));
        return sheet;
    }

    int myBeeps = 0;
};

KestrixTest::FakeMessage twoCCMessage() {
    KestrixTest::FakeMessage message;
    message.from = "Jane Doe <jane@example.org>";
    message.to = "team@example.net, Bob <bob@example.net>";
    message.fields = {{"CC", "Carl <carl@example.com>, dora@example.com"}};
    return message;
}

// Each header choice takes the first address of its header; a missing header gives none.
TEST(SenderAddressFromMessage, EachHeaderGivesTheFirstAddressOfItsHeader) {
    const KestrixTest::FakeMessage message = twoCCMessage();
    const struct {
        int header;
        const char* address;
    } cases[] = {
        {SenderHeader::From, "jane@example.org"},
        {SenderHeader::AnySender, "jane@example.org"},
        {SenderHeader::To, "team@example.net"},
        {SenderHeader::AnyRecipient, "team@example.net"},
        {SenderHeader::CC, "carl@example.com"},
        {SenderHeader::ReplyTo, ""},
        {0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SenderSheet::addressFromMessage(message, c.header), c.address)
            << "header " << c.header;
}

// Saving a new sender with an address the list holds: a beep, the warning, the sheet stays, no
// row is added; typing hides the warning, and another address saves.
TEST_F(SenderSheetTest, AnExistingAddressIsRefusedInTheSheetWhichStaysOpen) {
    // This row is the address the new sheet will collide with; it is the only row until the second
    // save succeeds.
    addSender("jane@example.org");
    // The new sender is not saved, so the sheet edits a record with no stored row; the count stays
    // at one through the refused save.
    SenderSheet* sheet = editorOf(SenderTable::shared()->newSender());
    ASSERT_TRUE(sheet);
    // Save starts disabled because the address field is still empty.
    EXPECT_FALSE(sheet->saveButton().isEnabled());
    QTest::keyClicks(&sheet->address(), QStringLiteral("jane@example.org"));
    // Setting the index does not emit activated, which Qt sends only for a user's choice, so the
    // test emits it by hand to run the handler a mouse choice would run.
    sheet->kind().setCurrentIndex(1);
    Q_EMIT sheet->kind().activated(1);
    // With a taken address, the click is expected to beep once and keep the sheet visible with the
    // warning text, and the table still holds one row.
    QTest::mouseClick(&sheet->saveButton(), Qt::LeftButton);
    EXPECT_EQ(myBeeps, 1);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->dupeWarning().isVisible());
    EXPECT_EQ(sheet->dupeWarning().text().toStdString(), SenderSheet::kDuplicateText);
    EXPECT_EQ(count(), 1);

    QTest::keyClick(&sheet->address(), Qt::Key_Backspace);
    EXPECT_FALSE(sheet->dupeWarning().isVisible());
    QTest::keyClicks(&sheet->address(), QStringLiteral("net"));
    QTest::mouseClick(&sheet->saveButton(), Qt::LeftButton);
    // The new row is awaited with waitFor because it may appear only after the click returns.
    EXPECT_TRUE(waitFor([&] { return count() == 2; }));
    // Address, kind code and header code are checked in one query, so the count is one only if all
    // three were stored as the sheet held them.
    EXPECT_EQ(count("address = 'jane@example.ornet' AND kind = 2 AND headerfield = 4"), 1);
    // Still one beep: the successful save adds none.
    EXPECT_EQ(myBeeps, 1);
}

// Asking for the editor of a sender whose sheet is open brings up that sheet; new senders get
// sheets of their own.
TEST_F(SenderSheetTest, AnOpenSendersEditorIsFoundAgain) {
    // The sender is fetched anew from the table for each lookup, so finding the same sheet shows
    // the match is made by record id, not by the record object.
    const std::int64_t id = addSender("ann@example.org");
    SenderSheet* first = editorOf(SenderTable::shared()->sender(id));
    ASSERT_TRUE(first);
    // The unsaved "x" lets the second lookup prove it got back this sheet with its edit intact,
    // not a fresh sheet reloaded from the table.
    QTest::keyClick(&first->address(), Qt::Key_End);
    QTest::keyClicks(&first->address(), QStringLiteral("x"));
    EXPECT_EQ(editorOf(SenderTable::shared()->sender(id)), first);
    EXPECT_EQ(first->address().text(), QStringLiteral("ann@example.orgx"));

    // Each unsaved new sender is expected to get its own sheet, so together with the first one
    // three sheets are visible.
    SenderTable::shared()->newSender()->edit();
    SenderTable::shared()->newSender()->edit();
    int sheets = 0;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (qobject_cast<SenderSheet*>(window) && window->isVisible())
            ++sheets;
    EXPECT_EQ(sheets, 3);
}

// The sheet closes when its sender is deleted elsewhere; the address takes no blanks.
TEST_F(SenderSheetTest, TheSheetClosesWhenItsSenderIsDeletedAndSwallowsBlanks) {
    const std::int64_t id = addSender("gone@example.org");
    // QPointer becomes null if the sheet is destroyed, so the wait below passes whether the delete
    // hides the sheet or deletes it.
    QPointer<SenderSheet> sheet = editorOf(SenderTable::shared()->sender(id));
    ASSERT_TRUE(sheet);
    // The sheet opens with the whole address selected, so End is pressed first; otherwise the
    // typed text would replace the address.
    EXPECT_EQ(sheet->address().selectedText(), QStringLiteral("gone@example.org"));
    QTest::keyClick(&sheet->address(), Qt::Key_End);
    QTest::keyClicks(&sheet->address(), QStringLiteral(" .uk \t"));
    EXPECT_EQ(sheet->address().text(), QStringLiteral("gone@example.org.uk"));
    // The delete goes through the table, not the sheet. The sheet's unsaved text is never stored,
    // so zero rows remain.
    SenderTable::shared()->sender(id)->deleteRecord();
    EXPECT_TRUE(waitFor([&] { return !sheet || !sheet->isVisible(); }));
    EXPECT_EQ(count(), 0);
}

// From a message: the sheet opens with the From address; choosing CC takes the first CC address,
// Reply-To (absent) leaves it; Save stores the sender and answers true.
TEST_F(SenderSheetTest, ASenderFromAMessageTakesTheChosenHeadersFirstAddress) {
    const KestrixTest::FakeMessage message = twoCCMessage();
    QStringList shown;
    // newSenderFromMessage returns only when its sheet closes. The test's steps therefore sit in a
    // zero-delay timer that fires inside that wait and finds the sheet as the active modal widget;
    // with no such sheet the steps are skipped.
    QTimer::singleShot(0, [&] {
        auto* sheet = qobject_cast<SenderSheet*>(QApplication::activeModalWidget());
        if (!sheet)
            return;
        // The address is recorded on opening and after each header choice. The expected sequence
        // is From's address, then CC's first address, then CC's again because the message has no
        // Reply-To.
        shown << sheet->address().text();
        const auto choose = [&](int header) {
            // setOVValue selects the combo entry by its stored header code. As with the kind
            // combo, activated is emitted by hand to run the user-choice handler.
            sheet->headerField().setOVValue(header);
            Q_EMIT sheet->headerField().activated(sheet->headerField().currentIndex());
            shown << sheet->address().text();
        };
        choose(SenderHeader::CC);
        choose(SenderHeader::ReplyTo);
        // These checks run while the sheet is up, before Save closes it.
        EXPECT_TRUE(KestrixTest::checkKeyboardAndScaling(*sheet));
        KestrixTest::saveScreenshot(*sheet, QStringLiteral("sender-sheet"));
        QTest::mouseClick(&sheet->saveButton(), Qt::LeftButton);
    });
    // Save is expected to make the call answer true. The stored row keeps the CC address, and its
    // header code is checked with it below.
    EXPECT_TRUE(SenderSheet::newSenderFromMessage(message, &myApp->mainWindow()));
    EXPECT_EQ(shown,
              (QStringList{QStringLiteral("jane@example.org"), QStringLiteral("carl@example.com"),
                           QStringLiteral("carl@example.com")}));
    EXPECT_EQ(count("address = 'carl@example.com' AND headerfield = 5"), 1);
    EXPECT_EQ(count(), 1);
}

// Cancel stores nothing and answers false.
TEST_F(SenderSheetTest, CancellingASenderFromAMessageStoresNothing) {
    const KestrixTest::FakeMessage message = twoCCMessage();
    // Escape goes to whichever modal widget is active and is expected to cancel the sheet.
    QTimer::singleShot(0, [] {
        if (QWidget* sheet = QApplication::activeModalWidget())
            QTest::keyClick(sheet, Qt::Key_Escape);
    });
    EXPECT_FALSE(SenderSheet::newSenderFromMessage(message, &myApp->mainWindow()));
    EXPECT_EQ(count(), 0);
}

// ---------------------------------------------------------------------------------------------
// The senders list

class SendersListTest : public SenderSheetTest {
protected:
    // The list is loaded only after the base SetUp has started the app, so its first query runs
    // against that app's senders table.
    void SetUp() override {
        SenderSheetTest::SetUp();
        myList.load();
    }
    [[nodiscard]] QStringList shownUsers() {
        QStringList users;
        for (int row = 0; row < myList.rows().rowCount(); ++row)
            users << QString::fromStdString(myList.rows().cell(row, 2).toString());
        users.sort();
        return users;
    }
    // The file goes under the fixture's home root, and the full path is returned for the import
    // calls.
    [[nodiscard]] QString writeFile(const QString& name, const QByteArray& text) const {
        const QString path = QDir(myHome.root()).filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(text);
        return path;
    }
    // The whole file is returned; if it cannot be opened the expectation fails and QFile yields
    // empty bytes.
    [[nodiscard]] static QByteArray readFile(const QString& path) {
        QFile in(path);
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        return in.readAll();
    }

    SendersListbox myList;
};

// The cells name the stored codes.
TEST(SendersListCells, CellsShowLabelsAnyoneAndTheDomain) {
    // cellText is static and needs no running app, hence a plain TEST. Column 2 shows "<anyone>"
    // for both an empty string and an empty variant, and column 3 prefixes the domain with "@".
    const struct {
        int column;
        OVVariant value;
        const char* text;
    } cases[] = {
        {0, SenderKind::Friend, "Friend"},
        {0, SenderKind::Spammer, "Spammer"},
        {1, SenderHeader::AnySender, "Any Sender"},
        {1, SenderHeader::CC, "CC"},
        {2, std::string("jane"), "jane"},
        {2, std::string(), "<anyone>"},
        {2, OVVariant(), "<anyone>"},
        {3, std::string("example.org"), "@example.org"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SendersListbox::cellText(c.column, c.value).toStdString(), c.text)
            << c.column << " " << c.value.toString();
}

// A search lists the senders whose address contains the text; "remove all" then deletes exactly
// those rows, the rest stay.
TEST_F(SendersListTest, RemoveAllAfterASearchDeletesExactlyTheSendersShown) {
    // "example.com" has no "@", so it is stored as a bare domain.
    for (const char* address :
         {"abby@one.org", "cab@two.org", "zed@abroad.net", "bob@four.org", "example.com"})
        addSender(address);
    myList.reload();
    EXPECT_EQ(myList.rows().rowCount(), 5);
    myList.search(QStringLiteral("ab"));
    EXPECT_EQ(shownUsers(),
              (QStringList{QStringLiteral("abby"), QStringLiteral("cab"), QStringLiteral("zed")}));
    // Only the three shown rows go: 5 − 3 = 2 remain, and they are exactly bob's and the bare
    // domain, as the cleared search then shows.
    myList.removeAll();
    EXPECT_EQ(myList.rows().rowCount(), 0);
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(count("address IN ('bob@four.org', 'example.com')"), 2);
    myList.search({});
    EXPECT_EQ(myList.rows().rowCount(), 2);
}

// Quotes, "%" and "_" in a search are plain characters.
TEST_F(SendersListTest, SearchTextIsTakenLiterally) {
    // Each searched text has a partner address that a wildcard reading would also match: "100%"
    // against "100poff", "a_b" against "axb". The quote and the backslash ("k\\s" is k, backslash,
    // s) must match their one address, so every case expects exactly one user.
    for (const char* address : {"o'brien@x.ie", "obrien@x.ie", "100%off@x.com", "100poff@x.com",
                                "a_b@x.com", "axb@x.com", "back\\slash@x.com"})
        addSender(address);
    const struct {
        const char* text;
        const char* user;
    } cases[] = {
        {"o'brien", "o'brien"},
        {"100%", "100%off"},
        {"a_b", "a_b"},
        {"k\\s", "back\\slash"},
    };
    for (const auto& c : cases) {
        myList.search(QString::fromUtf8(c.text));
        EXPECT_EQ(shownUsers(), QStringList{QString::fromUtf8(c.user)}) << c.text;
    }
}

// While an import runs the list ignores the model's news; when the queue empties it reloads
// once, with every imported sender.
TEST_F(SendersListTest, AnImportOfAThousandAddressesReloadsTheListOnceAtTheEnd) {
    QByteArray text;
    for (int i = 0; i < 1000; ++i)
        text += "Person " + QByteArray::number(i) + " <person" + QByteArray::number(i) +
                "@example.org>\n";
    const QString file = writeFile(QStringLiteral("addresses.txt"), text);
    // The spies count finished queries and model inserts. One of each means the list did a single
    // reload at the end rather than one per imported sender.
    QSignalSpy reloads(&myList, &OVQueryListbox::QueryDone);
    QSignalSpy inserted(&myList.rows(), &QAbstractItemModel::rowsInserted);
    SendersListbox::importFile(file);
    // The import of 1000 addresses is given up to 60000 ms to finish.
    EXPECT_TRUE(waitFor([&] { return myList.rows().rowCount() == 1000; }, 60000));
    EXPECT_FALSE(myList.importing());
    EXPECT_EQ(reloads.count(), 1);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(count(), 1000);
}

// The agent's "UpdateSendersList" reloads the list: rows another program added show.
TEST_F(SendersListTest, TheAgentsUpdateReloadsTheList) {
    // The row is written through the database handle directly, so no notice reaches the list and
    // it still shows zero rows.
    SenderTable::shared()->db()->execute(
        {"INSERT INTO senders (address, user, machine, kind, headerfield) VALUES "
         "('agent@example.org', 'agent', 'example.org', 2, 4)",
         {}});
    EXPECT_EQ(myList.rows().rowCount(), 0);
    // The event is handed to the list by hand with no broadcaster, as the agent's notice would
    // arrive.
    myList.handleOVEvent(std::make_shared<OVEvent>("UpdateSendersList"), nullptr);
    EXPECT_EQ(shownUsers(), QStringList{QStringLiteral("agent")});
}

// Dragged rows are "address TAB header names TAB kind" lines; a dropped file is imported; the
// rows shown export as text and as XML.
TEST_F(SendersListTest, RowsDragOutAsTextFilesDropInAndTheShownRowsExport) {
    addSender("ann@example.org");
    // The spammer entry is a bare domain, saved once with its default header and then again with
    // AnySender.
    const std::int64_t domain = addSender("spam.example", SenderKind::Spammer);
    auto spammer = SenderTable::shared()->sender(domain);
    spammer->setHeaderfield(SenderHeader::AnySender);
    spammer->save();
    myList.search(QStringLiteral("example"));
    ASSERT_EQ(myList.rows().rowCount(), 2);
    const int spamRow = myList.rowOfID(domain);
    // The drag line spells out the AnySender header as the names "From,Reply-To", while the model
    // cell still holds the code.
    EXPECT_EQ(myList.dragText({spamRow}), QStringLiteral("spam.example\tFrom,Reply-To\t2\n"));
    EXPECT_EQ(myList.rows().cell(spamRow, 1).toInt(), SenderHeader::AnySender);

    const QString text = QDir(myHome.root()).filePath(QStringLiteral("Senders.txt"));
    // Export writes only the rows shown. The "ann" search leaves one row, so the text file has a
    // single line.
    myList.search(QStringLiteral("ann"));
    myList.exportTo(text);
    EXPECT_EQ(readFile(text), QByteArray("ann@example.org\tFrom\t1\n"));
    const QString xml = QDir(myHome.root()).filePath(QStringLiteral("Senders.xml"));
    myList.search({});
    // The same call with a ".xml" path writes XML. With the search cleared, both senders appear as
    // elements.
    myList.exportTo(xml);
    const QByteArray exported = readFile(xml);
    EXPECT_EQ(exported.count("<senders "), 2) << exported.toStdString();
    EXPECT_TRUE(exported.contains("<address>spam.example</address>"));

    const QString dropped =
        writeFile(QStringLiteral("dropped.txt"), "Dropped <dropped@example.net>\n");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(dropped)});
    // importDropped answers true at once, and the row is awaited because the import finishes
    // later.
    EXPECT_TRUE(SendersListbox::importDropped(data));
    EXPECT_TRUE(waitFor([] { return count("address = 'dropped@example.net'") == 1; }));
}

// "Choose File..." asks within the window, starting on the Desktop, then in the folder chosen
// last; the chosen file is imported.
TEST_F(SendersListTest, TheImportSheetAndTheFileDialogImportTheChosenFile) {
    const QString file = writeFile(QStringLiteral("friends.txt"), "pal@example.com\n");
    // The file dialog is expected to open on the Desktop path, so that folder is created first.
    ASSERT_TRUE(QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)));
    QString started;
    // Two nested zero-delay timers are used. The outer one runs inside showWithin's modal wait and
    // works the import sheet. The inner one is queued just before the button click, so it runs
    // inside the file dialog's own modal wait.
    QTimer::singleShot(0, [&] {
        auto* sheet = qobject_cast<SenderImportSheet*>(QApplication::activeModalWidget());
        ASSERT_TRUE(sheet);
        // Choosing the file option is expected to relabel the import button and disable the
        // email-client choice.
        sheet->fileChoice().setChecked(true);
        EXPECT_EQ(sheet->importButton().text(), QStringLiteral("Choose File..."));
        EXPECT_FALSE(sheet->emailClient().isEnabled());
        EXPECT_TRUE(KestrixTest::checkKeyboardAndScaling(*sheet));
        KestrixTest::saveScreenshot(*sheet, QStringLiteral("import-addresses-sheet"));
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_TRUE(dialog);
            started = dialog->directory().absolutePath();
            EXPECT_EQ(dialog->windowTitle(),
                      QStringLiteral("Choose any file containing email addresses:"));
            dialog->selectFile(file);
            // accept is protected in QFileDialog but public in QDialog. Calling it through the
            // base pointer still reaches QFileDialog's override, which takes the selected file.
            static_cast<QDialog*>(dialog)->accept();
        });
        QTest::mouseClick(&sheet->importButton(), Qt::LeftButton);
    });
    SenderImportSheet::showWithin(&myApp->mainWindow());
    EXPECT_EQ(started, QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
    EXPECT_TRUE(waitFor([] { return count("address = 'pal@example.com'") == 1; }));
    // After the import, the chosen file's folder is stored under kLocationKey.
    EXPECT_EQ(
        QString::fromStdString(OVDesktopApp::displayPref(SenderImport::kLocationKey).toString()),
        QFileInfo(file).absolutePath());

    // The second opening goes straight to the file dialog. The dialog is rejected, and the test
    // expects it to have started in the remembered folder rather than the Desktop.
    QTimer::singleShot(0, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            started = dialog->directory().absolutePath();
            dialog->reject();
        }
    });
    ClientModule::importSenders(&myApp->mainWindow());
    EXPECT_EQ(started, QFileInfo(file).absolutePath());
}

} // namespace
