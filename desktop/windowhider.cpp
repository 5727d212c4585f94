/*
 * Decides how an error window appears, depending on whether the application is frontmost. In the
 * background with the alertInBG preference off, the window is hidden and queued. When the
 * application becomes active, WindowsVis replays the queue through showAsError. Otherwise the
 * window gets an optional desktop notification and is brought forward, and the beep is held back
 * within kQuietMilliseconds of the previous error. The frontmost test and the beep can be supplied
 * by the caller.
 */
#include "desktop/windowhider.h"

#include "desktop/desktopapp.h"
#include "desktop/programname.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QLabel>

namespace {

constexpr const char* kNotifications = "org.freedesktop.Notifications";

bool alertInBackground() {
    return OVDesktopApp::displayPref("alertInBG").toBool();
}

void forget(std::vector<QPointer<QWidget>>& windows, const QWidget* window) {
    // Drops windows already deleted as well as this one, so a window queued again appears once, at
    // the end.
    std::erase_if(windows, [window](const QPointer<QWidget>& kept) {
        return !kept || kept.data() == window;
    });
}

// The window's main text, for the notification: its label named "text", else its title.
QString summaryOf(const QWidget& window) {
    // findChild searches all descendants, not just direct children.
    const auto* text = window.findChild<QLabel*>(QStringLiteral("text"));
    return text ? text->text() : window.windowTitle();
}

} // namespace

WindowHider::WindowHider(std::function<bool()> frontmost, std::function<void()> beep)
    : myFrontmost(std::move(frontmost)), myBeep(std::move(beep)) {
    // Only activation matters; WindowsVis ignores every other state.
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { WindowsVis(state == Qt::ApplicationActive); });
}

WindowHider::~WindowHider() = default;

bool WindowHider::frontmost() const {
    return myFrontmost ? myFrontmost()
                       : QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void WindowHider::showAsError(QWidget& window) {
    if (!frontmost()) {
        // A hidden-and-queued window neither beeps nor restarts the quiet timer.
        if (!alertInBackground()) {
            window.hide();
            forget(myHiddenInBackground, &window);
            // QPointer becomes null if the window is deleted while queued.
            myHiddenInBackground.emplace_back(&window);
            return;
        }
        notify(window);
    }
    // The first error, with the timer not yet started, is never quiet.
    const bool quiet =
        mySinceLastError.isValid() && !mySinceLastError.hasExpired(kQuietMilliseconds);
    if (!quiet && OVDesktopApp::displayPref("BeepOnError").toBool())
        myBeep ? myBeep() : QApplication::beep();
    // A hidden window is always brought forward; a visible one only when this error is not quiet.
    if (!window.isVisible() || !quiet) {
        OVDesktopApp::bringToFront(window);
    }
    // Checked again after bringing to front, so the alert is raised only if the application is
    // still in the background.
    if (!frontmost())
        QApplication::alert(&window);
    mySinceLastError.start();
}

void WindowHider::WindowsVis(bool visible) {
    if (!visible)
        return;
    // Moved out first because showAsError may queue windows into the member again if the
    // application loses focus meanwhile; clear resets the moved-from vector to a known empty
    // state.
    const std::vector<QPointer<QWidget>> waiting = std::move(myHiddenInBackground);
    myHiddenInBackground.clear();
    for (const QPointer<QWidget>& window : waiting) {
        if (window)
            showAsError(*window);
    }
}

// A desktop notification over the session bus; nothing when no notification service runs.
void WindowHider::notify(const QWidget& window) const {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() ||
        !bus.interface()->isServiceRegistered(QLatin1String(kNotifications)))
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(kNotifications), QStringLiteral("/org/freedesktop/Notifications"),
        QLatin1String(kNotifications), QStringLiteral("Notify"));
    // The freedesktop Notify arguments in order: application name, replaces-id 0 for a new notice,
    // icon, summary, body, no actions, no hints, and timeout -1 for the server's default.
    call << QString::fromLatin1(kProgramDisplayName) << 0u << QStringLiteral("kestrix")
         << window.windowTitle() << summaryOf(window) << QStringList() << QVariantMap() << -1;
    // NoBlock sends the call without waiting for the reply.
    bus.call(call, QDBus::NoBlock);
}
