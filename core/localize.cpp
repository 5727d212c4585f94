#include "core/localize.h"

// There is one language for now; the key stays at every call so that a translation table can be
// put behind this function without touching its callers.
std::string OVLocalized(std::string_view /*key*/, std::string_view defaultText) {
    return std::string(defaultText);
}
