// Desktop layer: the main window "Kestrix Mail": its toolbar, the light that shows whether the
// agent runs, the status line, the bar of bytes fetched and the bar of the manual processing
// queue, all fed by the agent's account events. The message list and the mailboxes go into its
// mail area. Main thread only.
#pragma once

#include "desktop/documentwindow.h"
#include "desktop/fetchprogress.h"

#include <memory>
#include <vector>

class App;
class MailboxDrawer;
class MailboxRow;
class MailList;
class MessageCommands;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QAction;

class MainWindow final : public DocumentWindow {
    Q_OBJECT
public:
    static constexpr const char* kTitle = "Kestrix Mail";

    explicit MainWindow(App& app);
    ~MainWindow() override;

    // The status line says the text until the next news.
    void showStatus(const QString& text);
    void setIdleDisplay();
    void SetFetchingDisplay(bool fetching);
    // Where the message list goes.
    [[nodiscard]] QWidget* mailArea() const noexcept { return myMailArea; }
    [[nodiscard]] MailList& mailList() const noexcept { return *myMailList; }
    [[nodiscard]] MailboxDrawer& drawer() const noexcept { return *myDrawer; }
    [[nodiscard]] MessageCommands& messageCommands() const noexcept { return *myCommands; }

    // Shows the window and the first mailbox row of the type code; the drawer closes again when
    // it was not shown.
    void showType(int code);
    // Opens or closes the drawer and remembers it ("ShowMailboxesDrawer").
    void showMailboxesDrawer(bool show);
    // Opens the drawer if needed and puts the focus into its search field.
    void selectSearchField();

    void enableMenuItems(MenuStates& states) override;
    bool menuItemChosen(const QString& id) override;

protected:
    // Closing keeps where the window was, for the next time it opens.
    void closeEvent(QCloseEvent* event) override;

private:
    class Watcher;
    friend class Watcher;

    void buildToolbar();
    void buildStatusRow(QWidget* parent);
    void agentConnected(bool connected);
    void accountsChanged();
    void refreshThermometer();
    void updateQueue(std::int64_t completed, std::int64_t total);
    void updateStartStop();
    void connectMessageToolbar();
    void buildMailList();
    void buildMailboxes();
    void MailboxRowChanged(const MailboxRow* row);
    QAction* addToolbarItem(const char* id, const char* text, const char* icon,
                            const char* menuItem);

    App& myApp;
    FetchProgress myProgress;
    bool myConnected = false;
    QWidget* myMailArea = nullptr;
    MailList* myMailList = nullptr;
    MailboxDrawer* myDrawer = nullptr;
    MessageCommands* myCommands = nullptr; // owned by the list
    std::vector<QAction*> myMessageToolbar;
    QAction* myStartStop = nullptr;
    QToolButton* myLight = nullptr;
    QLabel* myStatus = nullptr;
    QProgressBar* myThermometer = nullptr;
    QProgressBar* myQueue = nullptr;
    QPushButton* myStopQueue = nullptr;
    std::unique_ptr<Watcher> myWatcher;
};
