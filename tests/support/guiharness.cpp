/*
 * Answers dialogs, watches error windows, records opened addresses and takes screenshots for the
 * GUI tests. DialogAnswer works through a 20 ms QTimer, so it only acts while the event loop runs,
 * for instance inside a modal dialog's exec. ErrorWatchdog compares OVErrorWindowPopper::shown()
 * against its length at construction. UrlRecorder takes over the desktop handlers for a fixed set
 * of schemes while it lives. ScreenshotOnFailure is a gtest listener that
 * installScreenshotOnFailure hands to gtest's listener list.
 */
#include "tests/support/guiharness.h"

#include "desktop/errorwindow.h"
#include "desktop/errorwindowpopper.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>
#include <gtest/gtest.h>

namespace KestrixTest {

namespace {

// The schemes UrlRecorder takes over; an address with any other scheme still goes to the desktop.
constexpr auto kSchemes = {"file", "http", "https", "mailto"};

// Drops every '&', so a button written "&Retry" matches "Retry"; a literal "&&" disappears
// entirely.
QString plain(QString text) {
    return text.remove(QLatin1Char('&'));
}

// The widgets of the dialog itself, not of a window it owns (such as a message box it opened).
template <typename Widget> QList<Widget*> ownWidgets(QDialog& dialog) {
    // findChildren searches all descendants, so the window() check is what keeps out a message box
    // or other window the dialog opened.
    QList<Widget*> own;
    for (Widget* widget : dialog.findChildren<Widget*>()) {
        if (widget->window() == &dialog)
            own << widget;
    }
    return own;
}

// A QMessageBox gives its main and informative text joined by a newline, even when the informative
// text is empty; any other dialog gives the text of its own labels in child order.
QString dialogText(QDialog& dialog) {
    if (auto* box = qobject_cast<QMessageBox*>(&dialog))
        return box->text() + QLatin1Char('\n') + box->informativeText();
    QStringList texts;
    for (QLabel* label : ownWidgets<QLabel>(dialog))
        texts << label->text();
    return texts.join(QLatin1Char('\n'));
}

// An empty text picks a visible QPushButton with isDefault() set; autoDefault alone does not
// count. The first match in child order wins, and nullptr makes poll try again on its next tick.
QAbstractButton* buttonOf(QDialog& dialog, const QString& text) {
    for (QAbstractButton* button : ownWidgets<QAbstractButton>(dialog)) {
        if (!button->isVisible())
            continue;
        if (text.isEmpty() ? qobject_cast<QPushButton*>(button) &&
                                 static_cast<QPushButton*>(button)->isDefault()
                           : plain(button->text()) == text)
            return button;
    }
    return nullptr;
}

// The first failure of a test saves its windows as they are then (they are closed by the time
// the test ends).
class ScreenshotOnFailure : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& test) override {
        myTest = QString::fromLatin1(test.test_suite_name()) + QLatin1Char('.') +
                 QString::fromLatin1(test.name());
        mySaved = false;
    }
    // Only the first failed result of a test takes pictures; the visible top-level windows are
    // numbered from 1, e.g. "Suite.Name-failure-1", "Suite.Name-failure-2".
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (!result.failed() || mySaved)
            return;
        mySaved = true;
        int index = 0;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible())
                saveScreenshot(*window, QStringLiteral("%1-failure-%2").arg(myTest).arg(++index));
        }
    }

    // Used as the name prefix if a failure is reported before any test has started.
    QString myTest = QStringLiteral("failure");
    bool mySaved = false;
};

} // namespace

// Polling starts at once, so a dialog that opens later, while the event loop runs, is still
// caught.
DialogAnswer::DialogAnswer(QString caption, QString button)
    : myCaption(std::move(caption)), myButton(std::move(button)) {
    myTimer.setInterval(20);
    connect(&myTimer, &QTimer::timeout, this, &DialogAnswer::poll);
    myTimer.start();
}

// ADD_FAILURE is non-fatal: the test carries on and is marked failed.
DialogAnswer::~DialogAnswer() {
    if (!myAnswered)
        ADD_FAILURE() << "No dialog showed \"" << myCaption.toStdString() << "\"";
}

// Tries every visible dialog whose title or text contains the caption; one without the wanted
// button is skipped in favour of the next.
void DialogAnswer::poll() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(window);
        if (!dialog || !dialog->isVisible())
            continue;
        const QString text = dialogText(*dialog);
        if (!dialog->windowTitle().contains(myCaption) && !text.contains(myCaption))
            continue;
        QAbstractButton* button = buttonOf(*dialog, myButton);
        if (!button)
            continue;
        // The timer stops before the click, because the click can start a nested event loop, and a
        // running timer would then answer a second dialog too.
        myTimer.stop();
        myAnswered = true;
        myText = text;
        button->click();
        return;
    }
}

// Remembers how many error windows were already recorded, so those shown before this watchdog
// never fail the test.
ErrorWatchdog::ErrorWatchdog() : myStart(OVErrorWindowPopper::shown().size()) {}

// A message counts as expected when it contains any expected text as a substring. Afterwards every
// error window is closed, expected or not.
ErrorWatchdog::~ErrorWatchdog() {
    for (const QString& message : shown()) {
        const bool expected =
            std::any_of(myExpected.begin(), myExpected.end(),
                        [&](const QString& text) { return message.contains(text); });
        if (!expected)
            ADD_FAILURE() << "Unexpected error window: " << message.toStdString();
    }
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QLatin1String(OVErrorWindow::kObjectName))
            window->close();
    }
}

QStringList ErrorWatchdog::shown() const {
    return OVErrorWindowPopper::shown().mid(myStart);
}

// While this object lives, QDesktopServices::openUrl for these schemes calls record instead of
// opening anything.
UrlRecorder::UrlRecorder() {
    for (const char* scheme : kSchemes)
        QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "record");
}

// Removes the handler for each scheme outright rather than putting back one that was set before.
UrlRecorder::~UrlRecorder() {
    for (const char* scheme : kSchemes)
        QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
}

QString screenshotFolder() {
    // KESTRIX_SCREENSHOT_DIR is a build-time macro; mkpath runs on every call, and its result is
    // not checked.
    const QString folder = QStringLiteral(KESTRIX_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    return folder;
}

QString saveScreenshot(QWidget& widget, const QString& name) {
    const QString file = screenshotFolder() + QLatin1Char('/') + name + QStringLiteral(".png");
    // grab() renders the widget into a pixmap; an empty string tells the caller the PNG could not
    // be written.
    return widget.grab().save(file, "PNG") ? file : QString();
}

void installScreenshotOnFailure() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ScreenshotOnFailure);
}

} // namespace KestrixTest
