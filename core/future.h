// Core layer: a value that is set once and that readers wait for. A worker thread asks for
// something that another thread (typically socket events on the main thread) answers later;
// the worker blocks on the future until the answer is there. Set it again and the value is
// replaced, but it never goes back to unset.
#pragma once

#include "core/variant.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

class OVFuture : public OVObject {
public:
    OVFuture() = default;
    OVFuture(const OVFuture&) = delete;
    OVFuture& operator=(const OVFuture&) = delete;

    // Waits until the value is set, however long that takes.
    [[nodiscard]] OVVariant Value() const;
    // Waits until the value is set or a stop is requested; a stop raises OVThreadEnding, so
    // that a worker asked to end does not stay blocked on an answer that never comes.
    [[nodiscard]] OVVariant Value(const std::stop_token& stop) const;
    // Waits at most the timeout; no value when the future was not set in time.
    [[nodiscard]] std::optional<OVVariant> waitFor(std::chrono::milliseconds timeout) const;

    // Stores the value and wakes every waiting reader.
    void setValue(OVVariant value);
    [[nodiscard]] bool isSet() const;

private:
    mutable std::mutex mLock;
    mutable std::condition_variable_any myChanged;
    OVVariant mValue;
    bool mInitialized = false;
};
