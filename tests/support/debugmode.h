// Test support: debug entries are written only in debug mode; this turns it on for a scope.
#pragma once

#include "core/log.h"

namespace KestrixTest {

class DebugMode {
public:
    DebugMode() {
        OVLog::setDebugModeSource([] { return true; });
    }
    ~DebugMode() { OVLog::setDebugModeSource(nullptr); }
    DebugMode(const DebugMode&) = delete;
    DebugMode& operator=(const DebugMode&) = delete;
};

} // namespace KestrixTest
