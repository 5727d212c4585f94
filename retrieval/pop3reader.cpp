/*
 * Parses POP3 server replies incrementally from the bytes handed to feed. expect arms the reader
 * for one reply of a given Kind. next then takes complete lines from the buffer and reads the
 * status line. For multi-line kinds it goes on collecting lines up to the lone "." terminator,
 * removing a stuffed leading dot, either into a message body bounded by the body limit or into
 * LIST and UIDL entries bounded by kMaxListing. Malformed or oversized input raises
 * OVPop3ProtocolError. Consumed bytes are tracked by an offset and compacted between calls rather
 * than erased line by line.
 */
#include "retrieval/pop3reader.h"

#include "retrieval/mailnumber.h"

#include <algorithm>

namespace {

constexpr std::int64_t kMaxSize = 1'000'000'000'000'000; // beyond any real mailbox

std::string_view withoutCarriageReturn(std::string_view line) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

bool startsWithIndicator(std::string_view line, std::string_view indicator) {
    // "+OK" matches "+OK" and "+OK text" but not "+OKAY".
    return line.starts_with(indicator) &&
           (line.size() == indicator.size() || line[indicator.size()] == ' ');
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> found;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t", at);
        if (start == std::string_view::npos)
            break;
        const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
        found.push_back(line.substr(start, end - start));
        at = end;
    }
    return found;
}

std::int64_t requireNumber(std::string_view text, std::int64_t maximum, const char* what) {
    const auto number = ovPop3Number(text, maximum);
    if (!number)
        throw OVPop3ProtocolError(std::string("the server sent an invalid ") + what);
    return *number;
}

void requireDistinctNumbers(const std::vector<OVPop3Entry>& entries) {
    std::vector<std::int64_t> numbers;
    numbers.reserve(entries.size());
    for (const OVPop3Entry& entry : entries)
        numbers.push_back(entry.number);
    std::sort(numbers.begin(), numbers.end());
    if (std::adjacent_find(numbers.begin(), numbers.end()) != numbers.end())
        throw OVPop3ProtocolError("the server listed a message number twice");
}

} // namespace

std::optional<std::int64_t> ovPop3Number(std::string_view text, std::int64_t maximum) {
    return ovMailNumber(text, maximum);
}

bool ovIsValidPop3Uid(std::string_view uid) {
    // A UID must be 1 to 70 characters, all printable ASCII without the space.
    return !uid.empty() && uid.size() <= 70 &&
           std::all_of(uid.begin(), uid.end(), [](char c) { return c >= 0x21 && c <= 0x7e; });
}

void OVPop3Reader::expect(Kind kind, std::size_t bodyLimit) {
    myKind = kind;
    // The buffer is not cleared, so bytes already fed belong to this reply.
    myBodyLimit = std::min(bodyLimit, kMaxMessage);
    myExpecting = true;
    myStatusRead = false;
    myListingBytes = 0;
    myReply = {};
}

void OVPop3Reader::feed(std::string_view bytes) {
    myBuffer.append(bytes);
    // While no reply is expected, unread bytes beyond one line's length raise an error; while one
    // is expected, takeLine's bounds apply instead.
    if (!myExpecting && myBuffer.size() - myOffset > kMaxLine)
        throw OVPop3ProtocolError("the server sent more than was asked for");
}

std::optional<OVPop3Reply> OVPop3Reader::next() {
    if (!myExpecting)
        return std::nullopt;
    while (const auto line = takeLine()) {
        const bool complete = myStatusRead ? readBodyLine(*line) : readStatus(*line);
        if (complete) {
            // Duplicate numbers are checked once the whole listing is in.
            if (myKind == Kind::List || myKind == Kind::Uidl)
                requireDistinctNumbers(myReply.entries);
            myExpecting = false;
            compact();
            return std::move(myReply);
        }
    }
    compact();
    return std::nullopt;
}

std::optional<std::string_view> OVPop3Reader::takeLine() {
    const std::string_view unread = std::string_view(myBuffer).substr(myOffset);
    // A long line arrives in many pieces: search only the bytes that came since the last look.
    const std::size_t end = unread.find('\n', myScanned);
    // Without a newline, the scanned length is kept so the next search resumes there. For example,
    // after 1000 bytes with no newline, the search after the next feed starts at byte 1000.
    myScanned = end == std::string_view::npos ? unread.size() : 0;
    const bool inMessage = myStatusRead && myKind == Kind::MultiLine;
    // A message's lines are bounded by the message; every other line by the line limit.
    const std::size_t room = inMessage ? myBodyLimit - myReply.body.size() + 3 : kMaxLine + 2;
    // The minimum is the found line's length or the incomplete tail's length, so an endless line
    // fails before its newline ever arrives.
    if (std::min(end, unread.size()) > room)
        throw OVPop3ProtocolError(inMessage ? "the message is larger than allowed"
                                            : "the server sent an overlong line");
    if (end == std::string_view::npos)
        return std::nullopt;
    myOffset += end + 1;
    // The view keeps its "\n" and points into myBuffer, so it is valid only until the next feed or
    // compact.
    return unread.substr(0, end + 1);
}

bool OVPop3Reader::readStatus(std::string_view line) {
    // The "\n" is dropped first, then an optional "\r".
    myReply.statusLine = std::string(withoutCarriageReturn(line.substr(0, line.size() - 1)));
    if (startsWithIndicator(myReply.statusLine, "-ERR"))
        return true;
    if (myKind == Kind::Sasl && startsWithIndicator(myReply.statusLine, "+")) {
        myReply.challenge = true;
        return true;
    }
    if (!startsWithIndicator(myReply.statusLine, "+OK"))
        throw OVPop3ProtocolError("the server's reply has no status indicator");
    myReply.ok = true;
    myStatusRead = true;
    // Status and Sasl replies are a single line; the other kinds go on to read their body.
    return myKind == Kind::Status || myKind == Kind::Sasl;
}

bool OVPop3Reader::readBodyLine(std::string_view line) {
    std::string_view content = withoutCarriageReturn(line.substr(0, line.size() - 1));
    // Tested before a dot is removed, so a ".." line becomes a "." line in the body instead of
    // ending it.
    if (content == ".")
        return true;
    if (line.starts_with('.'))
        line.remove_prefix(1);
    if (myKind == Kind::MultiLine) {
        if (myReply.body.size() + line.size() > myBodyLimit)
            throw OVPop3ProtocolError("the message is larger than allowed");
        // The line keeps its line break, so the body keeps the message's own CRLFs.
        myReply.body.append(line);
        return false;
    }
    myListingBytes += line.size();
    if (myListingBytes > kMaxListing)
        throw OVPop3ProtocolError("the server's list of messages is larger than allowed");
    addEntry(withoutCarriageReturn(line.substr(0, line.size() - 1)));
    return false;
}

void OVPop3Reader::addEntry(std::string_view line) {
    const std::vector<std::string_view> parts = words(line);
    if (parts.empty())
        return;
    OVPop3Entry entry;
    entry.number = requireNumber(parts[0], kMaxNumber, "message number");
    if (entry.number == 0)
        throw OVPop3ProtocolError("the server sent an invalid message number");
    if (myKind == Kind::List) {
        if (parts.size() < 2)
            throw OVPop3ProtocolError("the server listed a message without its size");
        entry.size = requireNumber(parts[1], kMaxSize, "message size");
    } else if (parts.size() == 2) {
        entry.uid = std::string(parts[1]);
    }
    myReply.entries.push_back(std::move(entry));
}

void OVPop3Reader::compact() {
    // A fully consumed buffer is reset cheaply. Otherwise bytes are erased only when more than 64
    // KiB are consumed and they make up over half the buffer, which keeps erasing rare.
    if (myOffset == myBuffer.size()) {
        myScanned = 0;
        myBuffer.clear();
        myOffset = 0;
    } else if (myOffset > 64 * 1024 && myOffset * 2 > myBuffer.size()) {
        myBuffer.erase(0, myOffset);
        myOffset = 0;
    }
}
