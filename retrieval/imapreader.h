// Retrieval layer: the IMAP client's reading loop, apart from any socket. The connection feeds
// the bytes it received, in whatever pieces they came, and takes complete responses out: a line
// at a time, or the exact bytes of an announced literal. Data that ends in the middle of a line
// waits for the line end. Over a bound (a line of 64 KiB, a literal of 64 MiB, lists nested 64
// deep) it raises OVIMAPProtocolError, after which the connection is of no further use.
#pragma once

#include "retrieval/imapresponse.h"

#include <optional>
#include <string>
#include <string_view>

class IMAPReader {
public:
    void feed(std::string_view bytes);
    // The next complete response; none while bytes are missing.
    [[nodiscard]] std::optional<IMAPResponse> next();
    // Drops the next complete line (now, or as soon as it has come).
    void IgnoreLine();

    // Bytes received and not read into a response yet.
    [[nodiscard]] std::size_t unreadBytes() const noexcept { return myBuffer.size() - myOffset; }
    // Bytes of the literal under way that have arrived, for progress reports.
    [[nodiscard]] std::size_t literalBytes() const noexcept;
    // Whether a response has been begun and not finished.
    [[nodiscard]] bool midResponse() const noexcept { return myResponse.has_value(); }

private:
    [[nodiscard]] std::optional<std::string> ReadLine();
    void compact();

    std::string myBuffer;
    std::size_t myOffset = 0;  // bytes of myBuffer already read
    std::size_t myScanned = 0; // unread bytes known to hold no line end
    bool myIgnoreLine = false;
    std::optional<IMAPResponse> myResponse;
    std::size_t myResponseBytes = 0;
};
