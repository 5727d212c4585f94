// Core layer: switching a timer on or off from any thread. A QTimer belongs to the thread
// that made it (in this system the main thread) and may only be started or stopped there;
// from any other thread the call is posted to that thread's event loop.
//
// The call is posted by slot name, without arguments, so that nothing made on the calling
// thread travels inside Qt: whatever the timer's handler needs it reads from state that its
// owner guards with its own lock.
#pragma once

class QTimer;

namespace OVTimerControl {

void start(QTimer& timer);
void stop(QTimer& timer);

} // namespace OVTimerControl
