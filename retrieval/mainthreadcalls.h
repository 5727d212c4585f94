// Retrieval layer: calls that a session thread hands to the main thread, where the sockets and
// timers of its protocol live. The calls wait in one list under a lock of this object and run on
// the main thread in the order they were made; Qt only carries the news that the list is not
// empty. So everything a call carries is seen whole on the main thread, also by tools that check
// threads (ThreadSanitizer sees this lock, not Qt's). Objects that calls make on the main thread
// are deleted there by a later call, by the program's own code.
#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class OVMainThreadCalls : public QObject {
    Q_OBJECT
public:
    // The one list of the program, made on first use, which must be on the main thread (a
    // session's constructor sees to it); it lives as long as the program.
    [[nodiscard]] static OVMainThreadCalls& instance();

    // From any thread.
    void post(std::function<void()> call);

private Q_SLOTS:
    void runWaiting();

private:
    OVMainThreadCalls();

    std::mutex myLock;
    std::deque<std::function<void()>> myCalls;
    bool myScheduled = false;
};

// An object that lives on the main thread and is reached from any thread by calls that run there
// in the order they were made: it is made, used and deleted by them. A call that comes after the
// object was deleted, or before it was made, finds nothing and does nothing.
template <typename T> class OVMainThreadObject {
public:
    void make(std::function<std::unique_ptr<T>()> factory) {
        OVMainThreadCalls::instance().post(
            [slot = mySlot, factory = std::move(factory)] { *slot = factory(); });
    }
    void call(std::function<void(T&)> call) {
        OVMainThreadCalls::instance().post([slot = mySlot, call = std::move(call)] {
            if (*slot)
                call(**slot);
        });
    }
    // Deletes the object after a last call (closing it, say).
    void destroy(std::function<void(T&)> last) {
        OVMainThreadCalls::instance().post([slot = mySlot, last = std::move(last)] {
            if (auto object = std::exchange(*slot, nullptr))
                last(*object);
        });
    }

private:
    // Shared with the calls on their way, so that the last one deletes the object there.
    const std::shared_ptr<std::unique_ptr<T>> mySlot = std::make_shared<std::unique_ptr<T>>();
};
