// Desktop layer: the error window. It collects the log entries the error popper hands it, shows
// one at a time (its time, its message cut to 255 characters, an error or warning icon) with back
// and forward buttons between them, a Report button for entries to be reported when the program
// has a bug-report address (a new mail to it with the message and the recent log), the log
// window, "Don't show this message again", the background-alert box and the error options.
// Closing it forgets the entries. Main thread only.
#pragma once

#include <QDateTime>
#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class OVLogEntry;
class QCheckBox;
class QLabel;
class QPushButton;
class WindowHider;

class QCheckBox;

// The box "Alert me to errors when Kestrix is in the background", bound to "alertInBG"; the error
// windows each show one.
[[nodiscard]] QCheckBox* makeAlertInBackgroundBox(QWidget* parent);

class OVErrorWindow : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kObjectName = "ErrorWindow";
    static constexpr int kMaximumText = 255;

    struct Actions {
        std::function<void()> showLog;
        std::function<void()> showOptions;
    };
    OVErrorWindow(WindowHider& hider, Actions actions);
    ~OVErrorWindow() override;

    // Appends the entry with the log's text of its time, shows it and shows the window as an
    // error window.
    void addError(const OVLogEntry& entry, const std::string& logText);
    void goToError(int index);
    void nextError() { goToError(myCurrent + 1); }
    void prevError() { goToError(myCurrent - 1); }
    // Opens a new mail to the bug-report address; raises OVException without one.
    void report() const;
    [[nodiscard]] int count() const noexcept { return int(myErrors.size()); }
    [[nodiscard]] int current() const noexcept { return myCurrent; }

    void done(int result) override;

private:
    struct Error {
        std::string message;
        int level = 0;
        bool report = false;
        QDateTime time;
        std::string logText;
    };
    void build();
    [[nodiscard]] bool reportable(const Error& error) const;

    WindowHider& myHider;
    Actions myActions;
    std::vector<Error> myErrors;
    int myCurrent = -1;
    QLabel* myIcon = nullptr;
    QLabel* myTime = nullptr;
    QLabel* myText = nullptr;
    QCheckBox* myDontShow = nullptr;
    QPushButton* myBack = nullptr;
    QPushButton* myForward = nullptr;
    QPushButton* myReport = nullptr;
};
