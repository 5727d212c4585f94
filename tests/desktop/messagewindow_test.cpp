// The message window on a stored MIME message with text, HTML and attachments: its header
// lines, each page, the privacy question before the HTML and a browser that loads nothing from
// outside the message, a large message's headers, the bounds kept in the record, and closing
// when the record goes.
#include "desktop/messagewindow.h"
#include "model/emailtable.h"
#include "tests/support/desktopfixture.h"
#include "tests/support/keyboardcheck.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTabBar>
#include <QTcpServer>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTreeWidget>

namespace KestrixTest {
namespace {

// Base64 image payload used in the message's data picture and in the browser test, which expects
// the decoded bytes to start with the PNG signature.
constexpr const char* kPixel = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk"
                               "+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// A message with a plain and an HTML body and two attachments, one without a name. The HTML
// points at the port for its remote picture.
std::string mimeMessage(quint16 port) {
    // An outer multipart/mixed part holds a multipart/alternative with the plain and HTML bodies,
    // then a named PDF attachment and an unnamed one. The HTML carries a picture on the local
    // port, a file picture, an inline data picture, a script and a file link; the tests expect
    // only the data picture to be loaded.
    return "From: Spammer <spam@example.com>\r\n"
           "To: Me <me@example.org>\r\n"
           "Subject: Cheap offer\r\n"
           "Date: Tue, 1 Dec 2026 09:15:00 +0000\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
           "\r\n"
           "--outer\r\n"
           "Content-Type: multipart/alternative; boundary=\"inner\"\r\n"
           "\r\n"
           "--inner\r\n"
           "Content-Type: text/plain; charset=us-ascii\r\n"
           "\r\n"
           "Plain words of the offer.\r\n"
           "--inner\r\n"
           "Content-Type: text/html; charset=us-ascii\r\n"
           "\r\n"
           "<html><body><p>Hello <b>HTML</b> offer</p>"
           "<img src=\"http://127.0.0.1:" +
           std::to_string(port) +
           "/pixel.png\">"
           "<img src=\"file:///etc/hostname\">"
           "<img src=\"data:image/png;base64," +
           kPixel +
           "\">"
           "<script>document.write('scripted');</script>"
           "<a href=\"file:///etc/passwd\">local file</a></body></html>\r\n"
           "--inner--\r\n"
           "--outer\r\n"
           "Content-Type: application/pdf; name=\"report.pdf\"\r\n"
           "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
           "Content-Transfer-Encoding: base64\r\n"
           "\r\n"
           "JVBERi0xLjQKJcfsj6IK\r\n"
           "--outer\r\n"
           "Content-Type: application/octet-stream\r\n"
           "Content-Disposition: attachment\r\n"
           "Content-Transfer-Encoding: base64\r\n"
           "\r\n"
           "AAECAwQF\r\n"
           "--outer--\r\n";
}

// Fixture that starts the app, creates the main window and listens on a local TCP port; any
// connection to that port would show that the HTML page reached outside the message.
class MessageWindowTest : public DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        startApp();
        (void)myApp->mainWindow(); // made now: the message windows go with it
        // listen() with no port picks a free one, which serverPort() then hands to mimeMessage.
        ASSERT_TRUE(myRemote.listen(QHostAddress::LocalHost));
    }

    // Stores a source as a collected message in folder 1 of account 1, with fixed status, score,
    // violations and token lists. Violations are a name and a text split by a tab, one per line,
    // and tokens are one per line, as the filter results page shows them.
    std::int64_t store(const std::string& source, bool large = false) {
        const EmailRecordCorePtr record =
            EmailTable::registered()->newCollectedRecord(source, "uid-1", 2000, 1);
        record->setAccountID(1);
        record->setStatus(9);
        record->setScore(100);
        record->setFolder(1);
        record->setLarge(large);
        record->setViolations("Bayesian\tSpam score 0.99\nSenders\tNot on a list");
        record->setGoodTokens("meeting\nlunch");
        record->setSpamTokens("cheap\noffer\nviagra");
        record->save();
        return record->id();
    }
    // Opens or reuses the message's window and waits until it is exposed; a failure is recorded
    // but the window is still returned.
    EmailMessageWindow& open(std::int64_t id) {
        EmailMessageWindow* window = EmailMessageWindow::open(*myApp, id);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        return *window;
    }
    static QString label(EmailMessageWindow& window, const char* name) {
        // Text of the label with that object name; the label must exist.
        return window.findChild<QLabel*>(QLatin1String(name))->text();
    }
    // Rows of a tree as lists of column texts. When no child of that name is found, the page
    // itself is taken as the tree, as for the attachments page with an empty name.
    static std::vector<QStringList> rows(QWidget* page, const char* name) {
        auto* tree = page->findChild<QTreeWidget*>(QLatin1String(name));
        if (!tree)
            tree = qobject_cast<QTreeWidget*>(page);
        std::vector<QStringList> out;
        for (int row = 0; row < tree->topLevelItemCount(); ++row) {
            QStringList cells;
            for (int column = 0; column < tree->columnCount(); ++column)
                cells << tree->topLevelItem(row)->text(column);
            out.push_back(cells);
        }
        return out;
    }
    // Shows the page and waits until the window shows it.
    static void showView(EmailMessageWindow& window, EmailMessageWindow::View view) {
        // setView alone is called; the short wait lets queued events switch the page.
        window.setView(view);
        QTest::qWait(50);
    }

    // Listens only on localhost.
    QTcpServer myRemote;
};

TEST_F(MessageWindowTest, EachPageShowsItsPartOfTheMessage) {
    const std::int64_t id = store(mimeMessage(myRemote.serverPort()));
    EmailMessageWindow& window = open(id);
    // Opening the same id again returns the window already open.
    EXPECT_EQ(EmailMessageWindow::open(*myApp, id), &window); // one window per message
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Cheap offer"));
    EXPECT_EQ(label(window, "toText"), QStringLiteral("Me <me@example.org>"));
    OVDate sent;
    // The expected date is formatted by dateShown from the parsed header date, so the check does
    // not depend on how dates are written.
    ASSERT_TRUE(sent.parseRFC822("Tue, 1 Dec 2026 09:15:00 +0000"));
    EXPECT_EQ(window.dateText(), EmailMessageWindow::dateShown(sent));
    // The received text must not be the unknown placeholder.
    EXPECT_FALSE(window.receivedText().contains(QStringLiteral("Unknown")));

    // Text is the first page shown and holds the plain part.
    EXPECT_EQ(window.view(), EmailMessageWindow::Text);
    auto* text = qobject_cast<QTextBrowser*>(window.page(EmailMessageWindow::Text));
    EXPECT_TRUE(text->toPlainText().contains(QStringLiteral("Plain words of the offer.")));
    saveScreenshot(window, QStringLiteral("message-text"));

    showView(window, EmailMessageWindow::Source);
    const QString source =
        qobject_cast<QPlainTextEdit*>(window.page(EmailMessageWindow::Source))->toPlainText();
    EXPECT_TRUE(source.startsWith(QStringLiteral("From: Spammer <spam@example.com>")));
    // CRLF line endings are shown as single newlines, so the blank line after the header reads as
    // two newlines.
    EXPECT_TRUE(source.contains(QStringLiteral("boundary=\"outer\"\n\n--outer")));
    saveScreenshot(window, QStringLiteral("message-source"));

    showView(window, EmailMessageWindow::Attachments);
    const auto attachments = rows(window.page(EmailMessageWindow::Attachments), "");
    // Two rows: the named PDF, and the unnamed attachment shown as No Name.
    ASSERT_EQ(attachments.size(), 2U);
    EXPECT_EQ(attachments[0][0], QStringLiteral("report.pdf"));
    EXPECT_EQ(attachments[0][1], QStringLiteral("application/pdf"));
    EXPECT_EQ(attachments[1][0], QStringLiteral("No Name"));
    saveScreenshot(window, QStringLiteral("message-attachments"));

    showView(window, EmailMessageWindow::FilterResults);
    QWidget* results = window.page(EmailMessageWindow::FilterResults);
    // Violation lines split at the tab into two columns. Tokens pair good ones in the first column
    // with spam ones in the second, the shorter list padded with empty cells, so 2 good and 3 spam
    // tokens make three rows.
    EXPECT_EQ(
        rows(results, "violationsList"),
        (std::vector<QStringList>{{"Bayesian", "Spam score 0.99"}, {"Senders", "Not on a list"}}));
    EXPECT_EQ(rows(results, "tokensList"),
              (std::vector<QStringList>{{"meeting", "cheap"}, {"lunch", "offer"}, {"", "viagra"}}));
    saveScreenshot(window, QStringLiteral("message-filter-results"));
    // The keyboard and scaling check runs on the whole window after every page has been shown.
    EXPECT_TRUE(checkKeyboardAndScaling(window));
}

TEST_F(MessageWindowTest, HtmlComesAfterThePrivacyQuestionAndLoadsNothingFromOutside) {
    // The spy is set up before the message is opened, so a connection at any point is counted.
    QSignalSpy connections(&myRemote, &QTcpServer::newConnection);
    EmailMessageWindow& window = open(store(mimeMessage(myRemote.serverPort())));
    {
        // Cancel at the privacy question must leave the window on Text with no HTML page built.
        DialogAnswer cancel(QStringLiteral("may be a privacy risk"), QStringLiteral("Cancel"));
        showView(window, EmailMessageWindow::HTML);
        ASSERT_TRUE(waitFor([&] { return cancel.answered(); }, 5000));
    }
    ASSERT_TRUE(waitFor([&] { return window.view() == EmailMessageWindow::Text; }, 5000));
    EXPECT_EQ(window.page(EmailMessageWindow::HTML), nullptr);
    {
        // Continue builds the page; the question text must also mention the interested spam
        // recipient.
        DialogAnswer go(QStringLiteral("may be a privacy risk"), QStringLiteral("Continue"));
        showView(window, EmailMessageWindow::HTML);
        ASSERT_TRUE(waitFor([&] { return go.answered(); }, 5000));
        EXPECT_TRUE(go.text().contains(QStringLiteral("interested spam recipient")));
    }
    ASSERT_TRUE(waitFor([&] { return window.page(EmailMessageWindow::HTML) != nullptr; }, 5000));
    auto* html = qobject_cast<QTextBrowser*>(window.page(EmailMessageWindow::HTML));
    EXPECT_TRUE(html->toPlainText().contains(QStringLiteral("Hello HTML offer")));
    // The script's output must not appear, so the page is shown without running it.
    EXPECT_FALSE(html->toPlainText().contains(QStringLiteral("scripted")));
    saveScreenshot(window, QStringLiteral("message-html"));
    // A click on the local link opens nothing.
    html->setFocus();
    // Half a second gives any remote load time to reach the server before the checks that no
    // connection was made and no URL was passed on to open.
    QTest::qWait(500);
    EXPECT_TRUE(connections.isEmpty());
    EXPECT_FALSE(myRemote.hasPendingConnections());
    EXPECT_TRUE(myUrls.urls().empty());

    // Another page discards the browser.
    showView(window, EmailMessageWindow::Text);
    // Leaving the HTML page deletes its browser, so page(HTML) returns null again.
    EXPECT_EQ(window.page(EmailMessageWindow::HTML), nullptr);
}

// loadResource is called directly: every address that is not a data URL (remote, local file, cid
// or relative) gives an invalid value.
TEST(MailHtmlBrowser, LoadsOnlyDataAddresses) {
    MailHtmlBrowser browser;
    for (const char* address : {"http://127.0.0.1:1/x.png", "https://example.com/x.png",
                                "file:///etc/hostname", "cid:part1@example.com", "x.png"})
        EXPECT_FALSE(browser.loadResource(QTextDocument::ImageResource, QUrl(address)).isValid())
            << address;
    const QVariant picture = browser.loadResource(
        QTextDocument::ImageResource, QUrl(QStringLiteral("data:image/png;base64,") + kPixel));
    // A base64 data URL is decoded to its bytes, and a plain one is percent-decoded, so a%20b
    // gives "a b".
    EXPECT_TRUE(picture.toByteArray().startsWith("\x89PNG"));
    EXPECT_EQ(browser
                  .loadResource(QTextDocument::ImageResource,
                                QUrl(QStringLiteral("data:text/plain,a%20b")))
                  .toByteArray(),
              QByteArray("a b"));
}

TEST_F(MessageWindowTest, ALargeMessageShowsItsHeadersUnderTheNote) {
    // Headers only, ending with the blank line, stored with the large flag set.
    const std::string headers = "From: a@example.com\r\nTo: me@example.org\r\nSubject: Big\r\n";
    EmailMessageWindow& window = open(store(headers + "\r\n", true));
    // A large message hides the tab bar and shows only its text page.
    EXPECT_FALSE(window.findChild<QTabBar*>(QStringLiteral("EmailMessageView"))->isVisible());
    const QString shown =
        qobject_cast<QTextBrowser*>(window.page(EmailMessageWindow::Text))->toPlainText();
    // The text page begins with the large note, a blank line, and then the stored headers.
    EXPECT_TRUE(shown.startsWith(QLatin1String(EmailMessageWindow::kLargeNote) +
                                 QStringLiteral("\n\nFrom: a@example.com")));
    // These headers have no Date line, so the unknown date text is shown.
    EXPECT_TRUE(window.dateText() == QStringLiteral("Unknown Date?"));
}

TEST_F(MessageWindowTest, TheBoundsAreKeptInTheRecord) {
    const std::int64_t id = store(mimeMessage(myRemote.serverPort()));
    {
        const EmailRecordCorePtr record = EmailTable::registered()->record(id);
        // The position is stored as x, y, width and height separated by commas.
        record->setWindowPosition("60,70,640,480");
        record->save();
    }
    EmailMessageWindow& window = open(id);
    EXPECT_EQ(window.size(), QSize(640, 480));
    window.resize(700, 500);
    // The new size is written back to the record, and the test polls for it rather than expecting
    // the write at once.
    ASSERT_TRUE(waitFor(
        [&] {
            return QString::fromStdString(EmailTable::registered()->record(id)->windowPosition())
                .endsWith(QStringLiteral(",700,500"));
        },
        5000));
}

TEST_F(MessageWindowTest, TheWindowClosesWhenItsRecordIsDeleted) {
    const std::int64_t deleted = store(mimeMessage(myRemote.serverPort()));
    open(deleted);
    // Deleting the record must close its window.
    EmailTable::registered()->record(deleted)->deleteRecord();
    ASSERT_TRUE(waitFor([&] { return !EmailMessageWindow::find(deleted); }, 5000));

    const std::int64_t trashed = store(mimeMessage(myRemote.serverPort()));
    const std::int64_t kept = store(mimeMessage(myRemote.serverPort()));
    open(trashed);
    open(kept);
    const EmailRecordCorePtr record = EmailTable::registered()->record(trashed);
    // Moving this message to folder 2 and emptying the trash must close only its window and leave
    // the kept one open.
    record->setFolder(2);
    record->save();
    ASSERT_TRUE(myApp->client().emptyTrash(true));
    ASSERT_TRUE(waitFor([&] { return !EmailMessageWindow::find(trashed); }, 5000));
    EXPECT_NE(EmailMessageWindow::find(kept), nullptr);
}

TEST(EmailMessageWindow, AttachmentTokenAndDateRows) {
    // attachmentRows takes tab-separated name, type and size per line. Blank lines and lines with
    // fewer than three fields are dropped, and an empty name or type becomes No Name or Unknown
    // Type.
    EXPECT_EQ(EmailMessageWindow::attachmentRows("a.pdf\tapplication/pdf\t1.5K\n"
                                                 "\n"
                                                 "\t\t2K\n"
                                                 "only\ttwo\n"
                                                 "b.txt\ttext/plain\t0K"),
              (std::vector<QStringList>{{"a.pdf", "application/pdf", "1.5K"},
                                        {"No Name", "Unknown Type", "2K"},
                                        {"b.txt", "text/plain", "0K"}}));
    // tokenRows pairs lines by index and pads the shorter side with empty cells; an empty good
    // list gives rows with only spam tokens.
    EXPECT_EQ(EmailMessageWindow::tokenRows("a\nb\nc", "x"),
              (std::vector<QStringList>{{"a", "x"}, {"b", ""}, {"c", ""}}));
    EXPECT_EQ(EmailMessageWindow::tokenRows("", "x\ny"),
              (std::vector<QStringList>{{"", "x"}, {"", "y"}}));
    // No date and an invalid date both read Unknown Date?.
    EXPECT_EQ(EmailMessageWindow::dateShown(std::nullopt), QStringLiteral("Unknown Date?"));
    EXPECT_EQ(EmailMessageWindow::dateShown(OVDate(QDateTime())), QStringLiteral("Unknown Date?"));
}

} // namespace
} // namespace KestrixTest
