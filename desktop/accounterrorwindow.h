// Desktop layer: what the fetch and send error windows share. The window collects the errors
// the agent reported for accounts and shows one at a time: its time and full message, the
// suggested solution, and an editor on the account's user name, mail server and password, so
// the user can correct them on the spot and test them. Back and forward move between the
// errors; closing the window forgets them. Main thread only.
#pragma once

#include "desktop/servererror.h"
#include "persistence/model.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class OVRecordRect;
class QLabel;
class QPushButton;
class QProgressBar;
class QHBoxLayout;
class WindowHider;

class AccountErrorWindow : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kHelpPage = "index79.html";

    struct Actions {
        std::function<void(const QString& page)> openHelp;
        std::function<void()> showOptions;
        // The account's options sheet within the window; none: the button is disabled.
        std::function<void(QWidget& window, const OVRecordPtr& account)> moreOptions;
    };
    // What sets the fetch and the send window apart.
    struct Kind {
        const char* objectName;
        const char* heading;
        const char* positionName; // empty: the position is not kept
        bool enabledBox;          // "Keep this account enabled in Kestrix"
    };
    ~AccountErrorWindow() override;

    // Adds the agent's error for the account, shows it and shows the window as an error window.
    void showError(std::int64_t accountID, const std::string& message, int number);
    // Shows the error of the index; an index outside the list beeps.
    void goToError(int index);
    void nextError() { goToError(myCurrent + 1); }
    void prevError() { goToError(myCurrent - 1); }
    [[nodiscard]] int count() const noexcept { return int(myErrors.size()); }
    [[nodiscard]] int current() const noexcept { return myCurrent; }
    [[nodiscard]] const ServerError* shownError() const;

    void done(int result) override;

protected:
    AccountErrorWindow(WindowHider& hider, Actions actions, const Kind& kind);

    // The accounts' model, which the editor works on.
    [[nodiscard]] virtual OVModelPtr accountsModel() const = 0;
    [[nodiscard]] virtual std::unique_ptr<ServerError>
    makeError(std::shared_ptr<MailAccountRecord> account, const std::string& message,
              int number) const = 0;
    virtual void testSettings() = 0;

    [[nodiscard]] OVRecordRect& editor() const { return *myEditor; }
    [[nodiscard]] QPushButton& testButton() const { return *myTest; }
    [[nodiscard]] QProgressBar& testArrows() const { return *myArrows; }

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void build(const Kind& kind);
    [[nodiscard]] QWidget* buildEditor(bool enabledBox);
    [[nodiscard]] QHBoxLayout* buildTestRow();
    void attachEditor();
    [[nodiscard]] std::shared_ptr<MailAccountRecord> accountOf(std::int64_t accountID) const;

    WindowHider& myHider;
    Actions myActions;
    QString myPositionName;
    std::vector<std::unique_ptr<ServerError>> myErrors;
    int myCurrent = -1;
    OVRecordRect* myEditor = nullptr;
    QLabel* myIcon = nullptr;
    QLabel* myText = nullptr;
    QLabel* mySolution = nullptr;
    QPushButton* myTest = nullptr;
    QProgressBar* myArrows = nullptr;
    QPushButton* myMoreOptions = nullptr;
    QPushButton* myBack = nullptr;
    QPushButton* myForward = nullptr;
};
