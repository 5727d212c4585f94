// Local mail layer: the waits of the local POP3 server, on the mail sessions' timing scale
// (tests scale them down; the program runs them as they are).
#pragma once

#include "retrieval/mailtiming.h"

#include <chrono>

struct OVLocalPopTiming {
    OVMailTiming scale;

    // A connection that sends nothing for this long is closed.
    [[nodiscard]] std::chrono::milliseconds idleTimeout() const { return scale.scaled(600); }
    // A refused log-in is answered after this pause.
    [[nodiscard]] std::chrono::milliseconds failedLogInPause() const { return scale.scaled(1); }
    // The longest a log-in waits for its account's fetch ("FifteenSecondsAfterLogin").
    [[nodiscard]] std::chrono::milliseconds fetchWait() const { return scale.scaled(15); }
};
