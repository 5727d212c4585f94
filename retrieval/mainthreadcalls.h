// Retrieval layer: calls that a session thread hands to the main thread, where the sockets and
// timers of its protocol live. The calls wait in a list under a lock of this object and run on
// the main thread in the order they were made; Qt only carries the news that the list is not
// empty. So everything a call carries is seen whole on the main thread, also by tools that check
// threads (ThreadSanitizer sees this lock, not Qt's).
#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class OVMainThreadCalls : public QObject {
    Q_OBJECT
public:
    // Made on any thread; it moves itself to the main thread. Use ovMainThreadCalls().
    OVMainThreadCalls();
    ~OVMainThreadCalls() override;

    // From any thread.
    void post(std::function<void()> call);

private Q_SLOTS:
    void runWaiting();

private:
    std::mutex myLock;
    std::deque<std::function<void()>> myCalls;
    bool myScheduled = false;
};
using OVMainThreadCallsPtr = std::shared_ptr<OVMainThreadCalls>;

// A new list of calls, deleted on the main thread (with the objects made its children there) once
// its last owner lets go and the calls before that have run.
[[nodiscard]] OVMainThreadCallsPtr ovMainThreadCalls();
