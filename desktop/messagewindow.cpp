/*
 * Shows one e-mail record per window, with a header form and a tab bar over stacked pages. Each
 * page is filled from the record when its tab is shown. A static map from record id to window lets
 * open reuse an existing window and lets closeAll delete all of them. The constructor adds the
 * window to the map, and the destructor removes it only while it is still the entry. The window
 * bounds are read from the record when the window is built and written back after moves and
 * resizes settle, or at close. The window listens to the e-mail table's model and closes itself
 * when its record is deleted, or when the trash is emptied and the record is gone.
 */
#include "desktop/messagewindow.h"

#include "core/log.h"
#include "desktop/alertsheet.h"
#include "desktop/boundcontrol.h"
#include "desktop/displayprefs.h"
#include "desktop/windowbounds.h"
#include "model/emailtable.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <map>

namespace {

// Each move or resize restarts the single-shot timer, so a drag saves once, 500 ms after it stops.
constexpr int kBoundsDelayMs = 500;

// The windows by record id.
std::map<std::int64_t, EmailMessageWindow*>& openWindows() {
    static std::map<std::int64_t, EmailMessageWindow*> windows;
    return windows;
}

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// Mail text with its CR LF line ends as the text pages show it.
QString lineText(const std::string& value) {
    return text(value).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// Blank lines are dropped and the rest trimmed. Trimming also strips CR, so "a\r\n\n b \n" gives
// {"a", "b"}.
std::vector<std::string> lines(const std::string& value) {
    std::vector<std::string> out;
    for (const QString& line : text(value).split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty())
            out.push_back(line.trimmed().toStdString());
    return out;
}

QTreeWidget* makeTable(QWidget* parent, const char* name, const QStringList& headings) {
    auto* tree = new QTreeWidget(parent);
    tree->setObjectName(QLatin1String(name));
    tree->setRootIsDecorated(false);
    tree->setHeaderLabels(headings);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    return tree;
}

// Clearing first makes a refill replace the old rows; the columns are fitted to the new contents
// afterwards.
void fill(QTreeWidget& tree, const std::vector<QStringList>& rows) {
    tree.clear();
    for (const QStringList& row : rows)
        tree.addTopLevelItem(new QTreeWidgetItem(row));
    for (int column = 0; column < tree.columnCount(); ++column)
        tree.resizeColumnToContents(column);
}

// A read-only text page that can be read with the keyboard.
template <typename Text> Text* readOnly(QWidget* parent, const char* name) {
    auto* page = new Text(parent);
    page->setObjectName(QLatin1String(name));
    page->setReadOnly(true);
    page->setTabChangesFocus(true);
    return page;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// MailHtmlBrowser

MailHtmlBrowser::MailHtmlBrowser(QWidget* parent) : QTextBrowser(parent) {
    // Links are never followed, either inside the browser or outside it.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setTabChangesFocus(true);
}

// Only data URLs are answered; any other resource, such as a remote image, loads nothing.
QVariant MailHtmlBrowser::loadResource(int /*type*/, const QUrl& name) {
    if (name.scheme() != QLatin1String("data"))
        return {};
    // data:[<type>][;base64],<data>
    const QByteArray address = name.toString(QUrl::FullyEncoded).toLatin1();
    const qsizetype comma = address.indexOf(',');
    if (comma < 0)
        return {};
    // The header lies between "data:" (5 characters) and the first comma. "data:text/plain,a%20b"
    // gives the header "text/plain" and the payload "a b".
    const QByteArray header = address.mid(5, comma - 5);
    const QByteArray payload = QByteArray::fromPercentEncoding(address.mid(comma + 1));
    return header.endsWith(";base64") ? QByteArray::fromBase64(payload) : payload;
}

// ---------------------------------------------------------------------------------------------
// EmailMessageWindow

EmailMessageWindow::EmailMessageWindow(OVDesktopApp& app, EmailRecordCorePtr record)
    : DocumentWindow(app), myRecord(std::move(record)), myID(myRecord->id()) {
    setObjectName(QStringLiteral("emailMessageWindow"));
    // Closing deletes the window, and its destructor then takes it out of the map.
    setAttribute(Qt::WA_DeleteOnClose);
    openWindows()[myID] = this;
    myShowTimer.setSingleShot(true);
    connect(&myShowTimer, &QTimer::timeout, this, &EmailMessageWindow::showPage);
    myBoundsTimer.setSingleShot(true);
    myBoundsTimer.setInterval(kBoundsDelayMs);
    connect(&myBoundsTimer, &QTimer::timeout, this, &EmailMessageWindow::saveBounds);
    build();
    // myRestoring is cleared only after the stored bounds are applied. Move and resize events
    // start the save timer only while it is false.
    restoreBounds();
    myRestoring = false;
    // Without a registered table the window gets no events, so it never closes on its own.
    if (const auto table = EmailTable::registered())
        OVEventGlobals::ListenTo(this, table->model().get());
}

EmailMessageWindow::~EmailMessageWindow() {
    OVEventGlobals::stopListening(this);
    const auto found = openWindows().find(myID);
    // The entry is erased only while it still points at this window.
    if (found != openWindows().end() && found->second == this)
        openWindows().erase(found);
}

EmailMessageWindow* EmailMessageWindow::find(std::int64_t id) {
    const auto found = openWindows().find(id);
    return found == openWindows().end() ? nullptr : found->second;
}

void EmailMessageWindow::closeAll() {
    // The map is copied because each delete runs a destructor that erases from the live map, which
    // would invalidate the loop.
    const auto windows = openWindows();
    for (const auto& [id, window] : windows)
        delete window;
}

// An existing window for the id is reused. Either way, it is shown, raised and activated.
EmailMessageWindow* EmailMessageWindow::open(OVDesktopApp& app, std::int64_t id) {
    EmailMessageWindow* window = find(id);
    if (!window)
        window = new EmailMessageWindow(app, EmailTable::registered()->record(id));
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void EmailMessageWindow::build() {
    setWindowTitle(text(myRecord->Subject()));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    buildHeader(central);
    myBar = new QTabBar(central);
    myBar->setObjectName(QStringLiteral("EmailMessageView"));
    // The tab order must match the order pages are added below, because a tab index doubles as the
    // page index in showPage and page.
    for (const char* caption : {"&Text", "&HTML", "&Source", "&Attachments", "&Filter Results"})
        myBar->addTab(QLatin1String(caption));
    myBar->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(myBar);
    myPages = new QStackedWidget(central);
    layout->addWidget(myPages, 1);

    myText = readOnly<QTextBrowser>(myPages, "textPage");
    myPages->addWidget(myText);
    myHTMLHolder = new QWidget(myPages);
    myHTMLHolder->setObjectName(QStringLiteral("htmlPage"));
    new QVBoxLayout(myHTMLHolder);
    myHTMLHolder->layout()->setContentsMargins(0, 0, 0, 0);
    myPages->addWidget(myHTMLHolder);
    mySource = readOnly<QPlainTextEdit>(myPages, "sourcePage");
    mySource->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    myPages->addWidget(mySource);
    myAttachments =
        makeTable(myPages, "attachmentsList",
                  {QStringLiteral("Name"), QStringLiteral("Type"), QStringLiteral("Size")});
    myPages->addWidget(myAttachments);
    auto* results = new QSplitter(Qt::Vertical, myPages);
    results->setObjectName(QStringLiteral("filterResultsPage"));
    myViolations =
        makeTable(results, "violationsList", {QStringLiteral("Filter"), QStringLiteral("Result")});
    myTokens = makeTable(results, "tokensList",
                         {QStringLiteral("Good Tokens"), QStringLiteral("Spam Tokens")});
    myPages->addWidget(results);
    setCentralWidget(central);

    if (myRecord->Large()) {
        // Only the headers were kept: they show under the note, without the bar.
        myBar->hide();
        myText->setPlainText(QLatin1String(kLargeNote) + QStringLiteral("\n\n") +
                             lineText(myRecord->Headers()));
        return;
    }
    // Of the stored views only Filter Results is kept. Any other value, HTML included, opens on
    // Text, so the HTML warning never appears on opening.
    const int stored = DisplayPrefs::value(kViewKey).toInt();
    myBar->setCurrentIndex(stored == FilterResults ? FilterResults : Text);
    showPage();
    // Later tab changes show their page through a zero-delay timer, so showPage runs after the tab
    // bar's signal returns.
    connect(myBar, &QTabBar::currentChanged, this, [this] { myShowTimer.start(0); });
}

void EmailMessageWindow::buildHeader(QWidget* parent) {
    auto* form = new QFormLayout();
    const auto value = [parent](const QString& shown, const char* name) {
        auto* label = new QLabel(shown, parent);
        label->setObjectName(QLatin1String(name));
        // Plain-text labels keep header values from being read as rich text.
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setWordWrap(true);
        return label;
    };
    form->addRow(QStringLiteral("To:"), value(text(myRecord->To()), "toText"));
    form->addRow(QStringLiteral("Subject:"), value(text(myRecord->Subject()), "subjectText"));
    myDate = value(dateShown(myRecord->dateF()), "dateText");
    form->addRow(QStringLiteral("Date:"), myDate);
    const OVDate downloaded = myRecord->Downloaded();
    // An invalid download date becomes no date, which shows as "Unknown Date?".
    myReceived = value(dateShown(downloaded.isValid() ? std::optional(downloaded) : std::nullopt),
                       "receivedText");
    form->addRow(QStringLiteral("Received:"), myReceived);
    // The form joins the layout build gave the parent, before the tab bar is added there.
    static_cast<QVBoxLayout*>(parent->layout())->addLayout(form);
}

QString EmailMessageWindow::dateShown(const std::optional<OVDate>& date) {
    // With no date or an invalid date, the placeholder text is shown.
    if (!date || !date->isValid())
        return QStringLiteral("Unknown Date?");
    OVDate shown = *date;
    shown.setFormat(OVDate::AbbreviatedWithTime);
    return text(shown.toString());
}

QString EmailMessageWindow::dateText() const {
    return myDate->text();
}

QString EmailMessageWindow::receivedText() const {
    return myReceived->text();
}

EmailMessageWindow::View EmailMessageWindow::view() const {
    return static_cast<View>(myBar->currentIndex());
}

void EmailMessageWindow::setView(View view) {
    myBar->setCurrentIndex(view);
}

QWidget* EmailMessageWindow::page(View view) const {
    // The HTML page is the browser itself, which is null while HTML is not shown.
    if (view == HTML)
        return myHTML;
    return myPages->widget(view);
}

void EmailMessageWindow::showPage() {
    const View shown = view();
    // Leaving the HTML tab discards the browser, so its content stays only while that tab is
    // current.
    if (shown != HTML && myHTML) {
        delete myHTML; // a new one is made each time the HTML is shown
        myHTML = nullptr;
    }
    switch (shown) {
    case Text:
        myText->setPlainText(lineText(myRecord->BodyPlainText()));
        break;
    case HTML:
        // If the user declines, the bar goes back to Text; the currentChanged signal then queues
        // showPage for the text page.
        if (!askForHTML()) {
            myBar->setCurrentIndex(Text);
            return;
        }
        // An existing browser is reused when showPage runs again while HTML stays current.
        if (!myHTML) {
            myHTML = new MailHtmlBrowser(myHTMLHolder);
            myHTML->setObjectName(QStringLiteral("htmlBrowser"));
            myHTMLHolder->layout()->addWidget(myHTML);
        }
        myHTML->setHtml(text(myRecord->BodyHTML()));
        break;
    case Source:
        // The source page is the headers, a blank line, then the body, with CR LF turned into LF.
        mySource->setPlainText(lineText(myRecord->Headers() + "\r\n\r\n" + myRecord->Body()));
        break;
    case Attachments:
        fillAttachments();
        break;
    case FilterResults:
        fillFilterResults();
        break;
    }
    // The page index equals the view, which follows from the tab and page order set up in build.
    myPages->setCurrentIndex(shown);
}

bool EmailMessageWindow::askForHTML() {
    // Only the "Continue" answer counts as yes.
    return sheetDialog::Ask(
               QStringLiteral("Viewing the HTML of a spam may be a privacy risk. Are you sure "
                              "you want to look at the HTML?"),
               QStringLiteral("caution"), QStringLiteral("D:Continue|C:Cancel"), false, this,
               QStringLiteral("If the message contains image links, they can be used to mark you "
                              "as an 'interested spam recipient.' That might not be what you "
                              "want."),
               true) == QLatin1String("Continue");
}

// Each line holds tab-separated name, type and size. Lines with fewer than three fields are
// dropped, so "\timage/png\t120" gives {"No Name", "image/png", "120"}.
std::vector<QStringList> EmailMessageWindow::attachmentRows(const std::string& attachments) {
    std::vector<QStringList> rows;
    for (const QString& line : text(attachments).split(QLatin1Char('\n'))) {
        QStringList cells = line.split(QLatin1Char('\t'));
        if (line.isEmpty() || cells.size() < 3)
            continue;
        if (cells[0].isEmpty())
            cells[0] = QStringLiteral("No Name");
        if (cells[1].isEmpty())
            cells[1] = QStringLiteral("Unknown Type");
        rows.push_back(cells);
    }
    return rows;
}

// Good and spam tokens are paired by position, and the shorter side is padded with empty cells.
// Three good tokens and one spam token give three rows, with spam only in the first.
std::vector<QStringList> EmailMessageWindow::tokenRows(const std::string& good,
                                                       const std::string& spam) {
    const std::vector<std::string> goodTokens = lines(good);
    const std::vector<std::string> spamTokens = lines(spam);
    std::vector<QStringList> rows(std::max(goodTokens.size(), spamTokens.size()),
                                  QStringList{QString(), QString()});
    for (std::size_t row = 0; row < goodTokens.size(); ++row)
        rows[row][0] = text(goodTokens[row]);
    for (std::size_t row = 0; row < spamTokens.size(); ++row)
        rows[row][1] = text(spamTokens[row]);
    return rows;
}

void EmailMessageWindow::fillAttachments() {
    fill(*myAttachments, attachmentRows(myRecord->AttachmentsText()));
}

void EmailMessageWindow::fillFilterResults() {
    // An exception before the tables are filled leaves them as they were and only logs a warning.
    try {
        std::vector<QStringList> violations;
        for (const std::string& line : lines(myRecord->violations()))
            violations.push_back(text(line).split(QLatin1Char('\t')));
        const std::vector<QStringList> tokens =
            tokenRows(myRecord->goodTokens(), myRecord->spamTokens());
        fill(*myViolations, violations);
        fill(*myTokens, tokens);
    } catch (...) {
        OVLog::AddLogEntry("Problem showing violations. Probably an old email database.",
                           OVException::Warning);
    }
}

// ---------------------------------------------------------------------------------------------
// Bounds

void EmailMessageWindow::restoreBounds() {
    // The default size is 720 by 560, capped at the screen; it stays when the stored position is
    // unusable.
    resize(QSize(720, 560).boundedTo(screen()->availableGeometry().size()));
    // The stored position is x, y, width, height separated by commas, for example "10, 20, 800,
    // 600". Any part that is not an integer keeps the default.
    const QStringList parts = text(myRecord->windowPosition()).split(QLatin1Char(','));
    if (parts.size() != 4)
        return;
    std::array<int, 4> values{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        bool number = false;
        values[i] = parts[static_cast<qsizetype>(i)].trimmed().toInt(&number);
        if (!number)
            return;
    }
    const QRect bounds(values[0], values[1], values[2], values[3]);
    // A non-positive size, or a top-left corner on no screen, keeps the default size and position.
    if (bounds.width() <= 0 || bounds.height() <= 0 || !QGuiApplication::screenAt(bounds.topLeft()))
        return;
    resize(bounds.size());
    move(bounds.topLeft());
}

void EmailMessageWindow::saveBounds() {
    const std::string bounds = OVModelEditorGlobals::bounds(*this).toStdString();
    // Nothing is written when the record is gone or the bounds are unchanged; save failures are
    // only logged.
    if (!recordExists() || bounds == myRecord->windowPosition())
        return;
    try {
        myRecord->setWindowPosition(bounds);
        myRecord->save();
    } catch (...) {
        OVLog::process(std::current_exception(), "emailMessageWindow.windowPosition", false);
    }
}

void EmailMessageWindow::moveEvent(QMoveEvent* event) {
    DocumentWindow::moveEvent(event);
    // Only a visible window that has finished restoring its bounds schedules a save.
    if (!myRestoring && isVisible())
        myBoundsTimer.start();
}

void EmailMessageWindow::resizeEvent(QResizeEvent* event) {
    DocumentWindow::resizeEvent(event);
    if (!myRestoring && isVisible())
        myBoundsTimer.start();
}

void EmailMessageWindow::closeEvent(QCloseEvent* event) {
    // A pending save is made at once, so the last move or resize before closing is not lost.
    if (myBoundsTimer.isActive()) {
        myBoundsTimer.stop();
        saveBounds();
    }
    DocumentWindow::closeEvent(event);
}

// ---------------------------------------------------------------------------------------------
// The record going away

bool EmailMessageWindow::recordExists() const {
    const auto table = EmailTable::registered();
    OVRecordSet found =
        table->query("select emailid from email where emailid = ?", {OVVariant(myID)});
    found.moveFirst();
    return !found.eof();
}

void EmailMessageWindow::handleOVEvent(const OVEventPtr& event,
                                       OVBroadcasterInterface* /*broadcaster*/) {
    // The event is handled on the window's thread, whatever thread sent it.
    OVModelEditorGlobals::onThreadOf(*this, [this, event] { handleMailEvent(event); });
}

void EmailMessageWindow::handleMailEvent(const OVEventPtr& event) {
    try {
        const std::string& name = event->name();
        const bool deleted =
            name == "RecordDeleted" && event->getNamedParameter("recordID").toInt64() == myID;
        const bool trashGone = name == "TrashEmptied" || name == "TrashDecomposed";
        // The window closes when its own record is deleted, or after a trash event that left no
        // row for it.
        if (deleted || (trashGone && !recordExists())) {
            // Stopping the timer first keeps closeEvent from saving bounds into a record that is
            // gone.
            myBoundsTimer.stop();
            close();
        }
    } catch (...) {
        OVLog::process(std::current_exception(), "emailMessageWindow.handleOVEvent", false);
    }
}
