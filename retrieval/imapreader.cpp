/*
 * Buffers the connection's bytes and cuts them into IMAPResponse objects. next alternates between
 * reading a line into the response's Parse and, after a literal was announced, waiting for exactly
 * that many bytes for addLiteral. myOffset marks the consumed bytes, and myScanned lets a repeated
 * search for a line end skip bytes already searched.
 */
#include "retrieval/imapreader.h"

#include <algorithm>
#include <utility>

void IMAPReader::feed(std::string_view bytes) {
    // Compacting before the append means the erase moves fewer bytes.
    compact();
    myBuffer.append(bytes);
}

void IMAPReader::IgnoreLine() {
    myIgnoreLine = true;
}

std::size_t IMAPReader::literalBytes() const noexcept {
    // Example: a 1000-byte literal with 300 bytes unread reports 300.
    return myResponse && myResponse->Length > 0 ? std::min(myResponse->Length, unreadBytes()) : 0;
}

std::optional<std::string> IMAPReader::ReadLine() {
    const std::string_view unread = std::string_view(myBuffer).substr(myOffset);
    const std::size_t end = unread.find('\n', myScanned);
    if (end == std::string_view::npos) {
        myScanned = unread.size();
        // The extra byte leaves room for the CR before the LF.
        if (unread.size() > IMAPLimits::kMaxLine + 1)
            throw OVIMAPProtocolError("a line longer than 64 KiB");
        return std::nullopt;
    }
    std::string_view line = unread.substr(0, end);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    if (line.size() > IMAPLimits::kMaxLine)
        throw OVIMAPProtocolError("a line longer than 64 KiB");
    std::string taken(line);
    myOffset += end + 1;
    myScanned = 0;
    return taken;
}

std::optional<IMAPResponse> IMAPReader::next() {
    for (;;) {
        if (myResponse && myResponse->Length > 0) {
            const std::size_t length = myResponse->Length;
            if (unreadBytes() < length)
                return std::nullopt;
            myResponse->addLiteral(myBuffer.substr(myOffset, length));
            myOffset += length;
            myScanned = 0;
            continue;
        }
        auto line = ReadLine();
        if (!line)
            return std::nullopt;
        // A requested skip applies only between responses, never inside one.
        if (!myResponse && std::exchange(myIgnoreLine, false))
            continue;
        if (!myResponse) {
            myResponse.emplace();
            myResponseBytes = 0;
        }
        myResponseBytes += line->size();
        myResponse->Parse(*line);
        // The literal's length is counted as soon as it is announced, so an oversized response
        // fails before its bytes arrive.
        myResponseBytes += myResponse->Length;
        if (myResponseBytes > IMAPLimits::kMaxResponse)
            throw OVIMAPProtocolError("a response larger than 65 MiB");
        if (myResponse->Complete())
            return std::exchange(myResponse, std::nullopt);
    }
}

void IMAPReader::compact() {
    // Consumed bytes are erased only when they reach half the buffer or 64 KiB. Example: a
    // 10000-byte buffer with 3000 consumed is left as it is.
    if (myOffset == 0 || (myOffset < myBuffer.size() / 2 && myOffset < 64 * 1024))
        return;
    myBuffer.erase(0, myOffset);
    myOffset = 0;
}
