// Core layer: questions about the desktop the program runs on.
#pragma once

namespace PlatformCode {

// True when a graphical desktop session is present (an X11 or Wayland display is named in the
// environment), so that menus and windows can be shown.
[[nodiscard]] bool isAquaAvailable();

} // namespace PlatformCode
