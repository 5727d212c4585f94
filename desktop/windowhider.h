// Desktop layer: how error windows appear. Showing a window as an error beeps (when
// "BeepOnError" is on, at most once in 5 seconds) and brings it up; while the program is in the
// background it either waits hidden until the program is activated ("alertInBG" off) or asks
// for attention: the task bar's alert and a desktop notification when a notification service
// runs ("alertInBG" on). Main thread only.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class WindowHider : public QObject {
    Q_OBJECT
public:
    static constexpr int kQuietMilliseconds = 5000;

    // Empty functions: the program's application state and the system's beep.
    WindowHider(std::function<bool()> frontmost, std::function<void()> beep);
    ~WindowHider() override;

    void showAsError(QWidget& window);
    // The program came to the front (true) or went to the background (false).
    void WindowsVis(bool visible);
    [[nodiscard]] bool frontmost() const;

private:
    void notify(const QWidget& window) const;

    std::function<bool()> myFrontmost;
    std::function<void()> myBeep;
    QElapsedTimer mySinceLastError;
    std::vector<QPointer<QWidget>> myHiddenInBackground; // wait for the program's activation
};
