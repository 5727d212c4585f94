// Retrieval layer: every time-out of a mail-server session comes from one timing value. The
// program runs at scale 1, with the numbers the session and its protocols were designed with;
// tests scale them all down at once.
#pragma once

#include <chrono>

// Whole seconds a download of that many bytes may take: 480 seconds per MiB, plus 20, at least
// 90 (a 10-byte message 90, 1 MiB 500, 5 MiB 2420).
[[nodiscard]] int ovFetchTimeoutSeconds(double size);

struct OVMailTiming {
    double scale = 1.0;

    static constexpr int kMaxKeepAlives = 5;

    [[nodiscard]] std::chrono::milliseconds scaled(double seconds) const;
    // One command's answer (and a keep-alive's).
    [[nodiscard]] std::chrono::milliseconds commandTimeout() const { return scaled(90); }
    [[nodiscard]] std::chrono::milliseconds fetchTimeout(double size) const {
        return scaled(ovFetchTimeoutSeconds(size));
    }
    [[nodiscard]] std::chrono::milliseconds keepAliveInterval() const { return scaled(20); }
    // IMAP sends its NOOP after this long without a request.
    [[nodiscard]] std::chrono::milliseconds imapKeepAliveInterval() const { return scaled(30); }
    // How long the session sleeps between looks at its queue.
    [[nodiscard]] std::chrono::milliseconds loopPause() const { return scaled(0.2); }
    [[nodiscard]] std::chrono::milliseconds handshakeTimeout() const { return scaled(25); }
    // How long the rest of a cancelled download may take to arrive before the line is given up.
    [[nodiscard]] std::chrono::milliseconds drainTimeout() const { return scaled(5); }
    // How long the session waits for its owner to finish the fetched messages: until the interval
    // after the last keep-alive has passed.
    [[nodiscard]] std::chrono::milliseconds ownerBudget() const {
        return keepAliveInterval() * (kMaxKeepAlives + 1);
    }
};
