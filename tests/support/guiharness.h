// Test support for the desktop program's windows: answering the next dialog, failing on error
// windows nobody expected, recording the addresses the program would open instead of opening
// them, and screenshots (also of a failing test's windows).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <string>
#include <vector>

class QWidget;

namespace KestrixTest {

// Answers the next dialog whose title or text contains the caption by pressing the button whose
// text (without mnemonic) is the given one, or the default button when it is empty. The test
// fails when no such dialog showed before the answer was destroyed.
class DialogAnswer : public QObject {
    Q_OBJECT
public:
    explicit DialogAnswer(QString caption, QString button = {});
    ~DialogAnswer() override;
    [[nodiscard]] bool answered() const noexcept { return myAnswered; }
    // The dialog's text as shown.
    [[nodiscard]] const QString& text() const noexcept { return myText; }

private:
    void poll();

    QString myCaption;
    QString myButton;
    QTimer myTimer;
    bool myAnswered = false;
    QString myText;
};

// Fails the test for every error window shown while it lives that was not expected; closes the
// error windows it finds.
class ErrorWatchdog {
public:
    ErrorWatchdog();
    ~ErrorWatchdog();
    // An error window that contains the text may show (any number of times).
    void expect(const QString& text) { myExpected << text; }
    // The error windows shown since this watchdog began.
    [[nodiscard]] QStringList shown() const;

private:
    qsizetype myStart;
    QStringList myExpected;
};

// Records the addresses the program asks the desktop to open, and opens none.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    UrlRecorder();
    ~UrlRecorder() override;
    [[nodiscard]] const std::vector<QUrl>& urls() const noexcept { return myUrls; }

public Q_SLOTS:
    void record(const QUrl& url) { myUrls.push_back(url); }

private:
    std::vector<QUrl> myUrls;
};

// Where screenshots go; made when missing.
[[nodiscard]] QString screenshotFolder();
// Saves a picture of the widget as <name>.png there; returns the file, empty on failure.
QString saveScreenshot(QWidget& widget, const QString& name);
// Makes every failing test save a picture of each visible window.
void installScreenshotOnFailure();

} // namespace KestrixTest
