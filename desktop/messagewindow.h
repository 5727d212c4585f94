// Desktop layer: the message window ("emailMessageWindow"), one per message record: its To,
// subject (also the window's title), date and collection time, and a bar that shows the text,
// the HTML, the source, the attachments or the filter results. The HTML is shown only after a
// privacy question, in a browser that loads nothing but the pictures the message carries in
// "data:" addresses: no scripts, no network, no files. A large message, of which only the
// headers were kept, shows them under a note instead. The window keeps its bounds in the
// record's "windowPosition" and closes when the record is deleted. Main thread only.
#pragma once

#include "core/events.h"
#include "desktop/documentwindow.h"
#include "model/emailrecord.h"

#include <QTextBrowser>
#include <QTimer>

#include <cstdint>

class QLabel;
class QPlainTextEdit;
class QStackedWidget;
class QTabBar;
class QTreeWidget;

// A browser for mail HTML that never loads anything from outside the message.
class MailHtmlBrowser final : public QTextBrowser {
    Q_OBJECT
public:
    explicit MailHtmlBrowser(QWidget* parent = nullptr);
    // "data:" addresses are decoded; every other address gives nothing.
    QVariant loadResource(int type, const QUrl& name) override;
};

class EmailMessageWindow final : public DocumentWindow, public OVListenerInterface {
    Q_OBJECT
public:
    // The pages of the bar, in order.
    enum View : int { Text, HTML, Source, Attachments, FilterResults };
    // The display setting that names the page a window opens on.
    static constexpr const char* kViewKey = "EmailMessageView_value";
    // The note above the headers of a large message.
    static constexpr const char* kLargeNote =
        "This large message was not filtered by Kestrix. Only the headers can be viewed in "
        "Kestrix, but the complete message will be picked up by your email program the next "
        "time you check mail.";

    EmailMessageWindow(OVDesktopApp& app, EmailRecordCorePtr record);
    ~EmailMessageWindow() override;

    // Shows the message's window, made when it has none; null when the message is gone.
    static EmailMessageWindow* open(OVDesktopApp& app, std::int64_t id);
    // The open window of the message, or null.
    [[nodiscard]] static EmailMessageWindow* find(std::int64_t id);
    // Deletes every message window: they go with the main window they were opened from.
    static void closeAll();

    [[nodiscard]] std::int64_t recordID() const noexcept { return myID; }
    [[nodiscard]] View view() const;
    // Selects the page; it is shown once the event loop runs.
    void setView(View view);
    // Each page's widget, for tests; null for an HTML page not shown.
    [[nodiscard]] QWidget* page(View view) const;
    [[nodiscard]] QString dateText() const;
    [[nodiscard]] QString receivedText() const;

    // The text of the date for the window: text form 3, or "Unknown Date?".
    [[nodiscard]] static QString dateShown(const std::optional<OVDate>& date);
    // The rows of the attachments page from AttachmentsText.
    [[nodiscard]] static std::vector<QStringList> attachmentRows(const std::string& text);
    // The rows of the token list: the good tokens in the first column, the spam tokens in the
    // second.
    [[nodiscard]] static std::vector<QStringList> tokenRows(const std::string& good,
                                                            const std::string& spam);

    void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* broadcaster) override;

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void build();
    void buildHeader(QWidget* parent);
    void restoreBounds();
    void saveBounds();
    void showPage();
    bool askForHTML();
    void fillAttachments();
    void fillFilterResults();
    void handleMailEvent(const OVEventPtr& event);
    [[nodiscard]] bool recordExists() const;

    EmailRecordCorePtr myRecord;
    std::int64_t myID = -1;
    QTabBar* myBar = nullptr;
    QStackedWidget* myPages = nullptr;
    QTextBrowser* myText = nullptr;
    QWidget* myHTMLHolder = nullptr;
    MailHtmlBrowser* myHTML = nullptr; // only while the HTML page is shown
    QPlainTextEdit* mySource = nullptr;
    QTreeWidget* myAttachments = nullptr;
    QTreeWidget* myViolations = nullptr;
    QTreeWidget* myTokens = nullptr;
    QLabel* myDate = nullptr;
    QLabel* myReceived = nullptr;
    QTimer myShowTimer;
    QTimer myBoundsTimer;
    bool myRestoring = true;
};
