// Desktop layer: the display settings (the model "displayPrefs"), for the windows' own state.
// Before the data is open a value reads as null and a write is dropped. Main thread only.
#pragma once

#include "core/variant.h"
#include "persistence/model.h"

#include <string>

namespace DisplayPrefs {

[[nodiscard]] inline OVVariant value(const std::string& key) {
    const OVModelPtr prefs = OVModelGlobals::model("displayPrefs");
    return prefs ? prefs->value(key) : OVVariant();
}

inline void setValue(const std::string& key, const OVVariant& value) {
    if (const OVModelPtr prefs = OVModelGlobals::model("displayPrefs"))
        prefs->setValue(key, value);
}

// Writes the value only when it differs from the stored one.
inline void setIfChanged(const std::string& key, const OVVariant& newValue) {
    const OVVariant stored = value(key);
    if (stored.isNull() || stored.toString() != newValue.toString())
        setValue(key, newValue);
}

} // namespace DisplayPrefs
