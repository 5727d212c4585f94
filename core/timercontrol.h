// Core layer: switching a timer on or off from any thread. A QTimer belongs to the thread
// that made it (in this system the main thread) and may only be started or stopped there;
// from any other thread the call is posted to that thread's event loop.
//
// Nothing but the call itself travels inside Qt (a slot name, or a function that captures only
// the timer's owner): whatever the timer's handler, or the update, needs it reads from state
// that the owner guards with its own lock.
#pragma once

#include <functional>

class QTimer;

namespace OVTimerControl {

void start(QTimer& timer);
void stop(QTimer& timer);
// Runs the update on the timer's thread: at once when called there, otherwise on that thread's
// next loop turn (and not at all when the timer is gone by then). The update reads the timer's
// wanted state from its owner under the owner's lock, so that whatever order updates from
// several threads arrive in, the last one applies the latest state.
void update(QTimer& timer, std::function<void()> apply);

} // namespace OVTimerControl
