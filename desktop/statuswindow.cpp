/*
 * Shows the agent's account events as lines of text. StatusWindow owns a Watcher, an
 * AccountWatcherClient that turns each callback into one line through addLine. Watching follows
 * visibility: showEvent restores the bounds and starts the watcher, hideEvent stops it and saves
 * the bounds. The destructor stops the watcher again for a window destroyed while shown.
 */
#include "desktop/statuswindow.h"

#include "core/asciicase.h"
#include "desktop/windowbounds.h"
#include "link/accountwatcherclient.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

// Keeps a reference to the window that owns it through myWatcher, so the window outlives it.
class StatusWindow::Watcher final : public AccountWatcherClient {
public:
    Watcher(AgentLocator& locator, StatusWindow& window)
        : AccountWatcherClient(locator), myWindow(window) {}

    // An error that ended an account's fetch comes with its "fetchStopped".
    void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* broadcaster) override {
        // The event name is compared without regard to ASCII case; only error stops the user did
        // not cancel add a line here.
        if (event && OVAsciiCase::equal(event->name(), "fetchStopped") &&
            event->getNamedParameter("hasError").toBool() &&
            !event->getNamedParameter("userCancelled").toBool())
            add("critical failure: " + event->getNamedParameter("errorMessage").toString());
        // The base handler runs for every event, the matched one included, so the overridden
        // callbacks below still fire.
        AccountWatcherClient::handleOVEvent(event, broadcaster);
    }

protected:
    void StatusUpdate(const std::string& status) override { add(status); }
    // The account id is dropped, so the lines do not say which account they concern.
    void FetchErrorContinuable(std::int64_t, const std::string& error) override {
        add("error: " + error);
    }
    void AccountDeleted(std::int64_t) override { add("account deleted"); }
    void FetchCancelled(std::int64_t) override { add("fetch cancelled"); }
    void FetchComplete(std::int64_t) override { add("fetch complete"); }
    void FetchStarted(std::int64_t) override { add("starting fetch"); }
    void AccountCreated(std::int64_t) override { add("account created"); }

private:
    void add(const std::string& line) { myWindow.addLine(QString::fromStdString(line)); }

    StatusWindow& myWindow;
};

StatusWindow::StatusWindow(AgentLocator& locator, QWidget* parent)
    : QWidget(parent, Qt::Window), myWatcher(std::make_unique<Watcher>(locator, *this)) {
    setObjectName(QStringLiteral("StatusWindow"));
    setWindowTitle(QStringLiteral("Status"));
    myText = new QPlainTextEdit(this);
    myText->setObjectName(QStringLiteral("statusText"));
    myText->setReadOnly(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(myText);
    resize(480, 300);
}

StatusWindow::~StatusWindow() {
    // Stopped before the members go, so no callback reaches a window being torn down.
    myWatcher->Stop();
}

void StatusWindow::addLine(const QString& line) {
    myText->appendPlainText(line);
}

void StatusWindow::showEvent(QShowEvent* event) {
    // Bounds are looked up under the title "Status", since no name is given.
    OVModelEditorGlobals::setBounds(*this);
    myWatcher->Start();
    QWidget::showEvent(event);
}

void StatusWindow::hideEvent(QHideEvent* event) {
    // Stopped first, so no line arrives while the bounds are saved.
    myWatcher->Stop();
    OVModelEditorGlobals::saveBounds(*this);
    QWidget::hideEvent(event);
}
