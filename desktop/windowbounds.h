// Desktop layer: window helpers. A window's bounds are kept in the display preferences as the
// text "left,top,width,height" under the window's title or a given name; a stored text is applied
// only when it is not empty, does not start with "0,0," and its top-left point lies inside one
// of the screens, and a window's bounds are written only when they changed. (Where the display
// server places windows itself, the size is restored and the position is only a wish.)
// savePicture saves a picture of a window as a JPEG file on the user's Desktop.
#pragma once

#include <QString>

class QWidget;

namespace OVModelEditorGlobals {

// The window's bounds text.
[[nodiscard]] QString bounds(const QWidget& window);
// Applies the stored bounds (or position only); false when the stored text does not apply.
bool setBounds(QWidget& window, const QString& name = {});
bool setPosition(QWidget& window, const QString& name = {});
// Stores the window's bounds (or its position with the stored size) when they changed.
void saveBounds(const QWidget& window, const QString& name = {});
void savePosition(const QWidget& window, const QString& name = {});

// Saves a picture of the window as "<title>.jpg" ("Untitled Window.jpg" without a title) on
// the Desktop, as "<title> copy.jpg" and so on when the name is taken. Returns the file; raises
// OVException "Problem saving the screenshot" when it could not be saved.
QString savePicture(QWidget& window);

} // namespace OVModelEditorGlobals
