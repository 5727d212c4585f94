#include "desktop/windowbounds.h"

#include "persistence/model.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace WindowBounds {

namespace {

OVModelPtr displayPrefs() {
    return OVModelGlobals::model("displayPrefs");
}

bool onSomeScreen(const QPoint& point) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    return std::any_of(screens.begin(), screens.end(), [&](const QScreen* screen) {
        return screen->geometry().contains(point, true);
    });
}

} // namespace

void setBounds(QWidget& window, const std::string& key) {
    const OVModelPtr prefs = displayPrefs();
    if (!prefs)
        return;
    const QString text = QString::fromStdString(prefs->value(key).toString());
    const QStringList parts = text.split(QLatin1Char(','));
    if (text.isEmpty() || text.startsWith(QStringLiteral("0,0,")) || parts.size() != 4)
        return;
    int numbers[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        numbers[i] = parts[i].trimmed().toInt(&ok);
        if (!ok)
            return;
    }
    if (numbers[2] <= 0 || numbers[3] <= 0 || !onSomeScreen(QPoint(numbers[0], numbers[1])))
        return;
    window.setGeometry(numbers[0], numbers[1], numbers[2], numbers[3]);
}

void saveBounds(const QWidget& window, const std::string& key) {
    const OVModelPtr prefs = displayPrefs();
    if (!prefs)
        return;
    const QRect bounds = window.geometry();
    const std::string text = QStringLiteral("%1,%2,%3,%4")
                                 .arg(bounds.left())
                                 .arg(bounds.top())
                                 .arg(bounds.width())
                                 .arg(bounds.height())
                                 .toStdString();
    if (prefs->value(key).toString() != text)
        prefs->setValue(key, text);
}

} // namespace WindowBounds
