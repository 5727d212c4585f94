// Desktop layer: a window's bounds remembered in the display preferences under a key (the
// window's title, or a name of its own), as the text "left,top,width,height". A stored text is
// applied only when it is not empty, does not begin with "0,0," and its top-left point lies
// inside one of the screens, so a window never comes back where the user cannot reach it; the
// text is written only when it changed.
#pragma once

#include <string>

class QWidget;

namespace WindowBounds {

void setBounds(QWidget& window, const std::string& key);
void saveBounds(const QWidget& window, const std::string& key);

} // namespace WindowBounds
