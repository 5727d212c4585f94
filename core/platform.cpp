/*
 * Treats a graphical session as present when DISPLAY or WAYLAND_DISPLAY is set to a non-empty
 * value.
 */
#include "core/platform.h"

#include <cstdlib>

namespace {

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

} // namespace

namespace PlatformCode {

bool isAquaAvailable() {
    return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
}

} // namespace PlatformCode
