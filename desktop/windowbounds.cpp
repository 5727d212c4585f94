/*
 * Keeps window geometry in the display preferences under a given name or, failing that, the
 * window's shown title. usable is the single check on every stored text before it is applied;
 * store skips the write when the text is unchanged. savePosition keeps the stored size and
 * replaces only the corner. savePicture grabs the widget, writes a JPEG to a temporary folder and
 * moves it to the Desktop.
 */
#include "desktop/windowbounds.h"

#include "core/exceptions.h"
#include "core/folders.h"
#include "core/log.h"
#include "desktop/desktopapp.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>

#include <optional>

namespace OVModelEditorGlobals {

namespace {

// The title as the window shows it: without the place of the modified mark.
QString shownTitle(const QWidget& window) {
    // "Notes[*]" gives "Notes", so the key stays the same whether or not the window shows a
    // modified mark.
    return window.windowTitle().remove(QStringLiteral("[*]"));
}

// An empty name falls back to the title.
std::string keyOf(const QWidget& window, const QString& name) {
    return (name.isEmpty() ? shownTitle(window) : name).toStdString();
}

QString stored(const QWidget& window, const QString& name) {
    return QString::fromStdString(OVDesktopApp::displayPref(keyOf(window, name)).toString());
}

// The stored rectangle when it applies: four numbers, not at "0,0,", the corner on a screen.
std::optional<QRect> usable(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(','));
    // A text starting "0,0," is refused even when its four numbers are valid.
    if (text.isEmpty() || text.startsWith(QLatin1String("0,0,")) || parts.size() != 4)
        return std::nullopt;
    int numbers[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        // Trimmed, so "10, 20, 300, 200" parses.
        numbers[i] = parts[i].trimmed().toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    const QPoint corner(numbers[0], numbers[1]);
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->geometry();
        // The comparisons are strict, and QRect::right is left + width - 1: on a screen spanning x
        // 0 to 1919, x = 0 and x = 1919 are refused and x = 1 is accepted.
        if (corner.x() > area.left() && corner.x() < area.right() && corner.y() > area.top() &&
            corner.y() < area.bottom())
            return QRect(corner, QSize(numbers[2], numbers[3]));
    }
    return std::nullopt;
}

QString textOf(const QPoint& corner, const QSize& size) {
    return QStringLiteral("%1,%2,%3,%4")
        .arg(corner.x())
        .arg(corner.y())
        .arg(size.width())
        .arg(size.height());
}

void store(const QWidget& window, const QString& name, const QString& text) {
    if (stored(window, name) != text)
        OVDesktopApp::setDisplayPref(keyOf(window, name), text.toStdString());
}

} // namespace

QString bounds(const QWidget& window) {
    return textOf(window.pos(), window.size());
}

bool setBounds(QWidget& window, const QString& name) {
    const std::optional<QRect> rect = usable(stored(window, name));
    if (!rect)
        return false;
    window.resize(rect->size());
    window.move(rect->topLeft());
    return true;
}

bool setPosition(QWidget& window, const QString& name) {
    const std::optional<QRect> rect = usable(stored(window, name));
    if (rect)
        window.move(rect->topLeft());
    return rect.has_value();
}

void saveBounds(const QWidget& window, const QString& name) {
    store(window, name, bounds(window));
}

void savePosition(const QWidget& window, const QString& name) {
    const QStringList old = stored(window, name).split(QLatin1Char(','));
    // Keeps the stored width and height when the stored text has four parts (a part that fails
    // toInt becomes 0); otherwise the current size is used.
    const QSize size = old.size() == 4 ? QSize(old[2].toInt(), old[3].toInt()) : window.size();
    store(window, name, textOf(window.pos(), size));
}

QString savePicture(QWidget& window) {
    const QString title =
        shownTitle(window).isEmpty() ? QStringLiteral("Untitled Window") : shownTitle(window);
    try {
        const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        QDir().mkpath(desktop);
        // The temporary folder and whatever is left in it go away when it is destroyed, after the
        // move.
        const QTemporaryDir temporary;
        const QString picture = temporary.filePath(QStringLiteral("picture.jpg"));
        std::optional<QString> moved;
        // A failed temporary folder or JPEG write leaves moved empty, which leads to the throw
        // below.
        if (temporary.isValid() && window.grab().toImage().save(picture, "JPEG"))
            moved = OVFolderItemExtensions::MoveFileSafelyTo(
                picture, desktop, (title + QStringLiteral(".jpg")).toStdString());
        if (!moved || !QFileInfo::exists(*moved))
            throw OVException("Problem saving the screenshot");
        return *moved;
    } catch (...) {
        OVLog::process(std::current_exception(),
                       "OVModelEditorGlobals.savePicture " + title.toStdString());
        throw; // not reached: process raises again
    }
}

} // namespace OVModelEditorGlobals
