/*
 * Readers wait on the condition variable with a predicate on mInitialized, so spurious wakes are
 * ignored and a value set before the wait is seen at once. setValue changes the value under the
 * mutex and then wakes every reader.
 */
#include "core/future.h"

#include "core/exceptions.h"

OVVariant OVFuture::Value() const {
    std::unique_lock lock(mLock);
    myChanged.wait(lock, [this] { return mInitialized; });
    return mValue;
}

OVVariant OVFuture::Value(const std::stop_token& stop) const {
    std::unique_lock lock(mLock);
    // Waiting with a stop token returns the predicate, which is false only when a stop came before
    // any value.
    if (!myChanged.wait(lock, stop, [this] { return mInitialized; }))
        throw OVThreadEnding{};
    return mValue;
}

std::optional<OVVariant> OVFuture::waitFor(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mLock);
    if (!myChanged.wait_for(lock, timeout, [this] { return mInitialized; }))
        return std::nullopt;
    return mValue;
}

void OVFuture::setValue(OVVariant value) {
    {
        std::lock_guard lock(mLock);
        mValue = std::move(value);
        mInitialized = true;
    }
    myChanged.notify_all();
}

bool OVFuture::isSet() const {
    std::lock_guard lock(mLock);
    return mInitialized;
}
