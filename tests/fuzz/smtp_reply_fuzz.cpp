// Fuzz target for the SMTP reply reader: arbitrary server bytes, fed byte by byte and in pieces
// whose sizes come from the input itself (at most 17 bytes, so that fewer replies than the
// reader lets wait arrive at once). Both feedings must give the same replies (or both fail),
// every reply must keep the reader's bounds, and the EHLO keywords and the log text of each
// reply must be readable.
#include "reporting/smtpcommands.h"
#include "reporting/smtpreply.h"
#include "reporting/smtptext.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

struct Reading {
    std::vector<SmtpReply> replies;
    bool failed = false;
};

// Feeds the pieces and takes every reply as soon as it is whole, as the session does.
Reading read(const std::vector<std::string_view>& pieces) {
    Reading reading;
    SmtpReplyReader reader;
    try {
        for (const std::string_view piece : pieces) {
            reader.feed(piece);
            while (auto reply = reader.next())
                reading.replies.push_back(std::move(*reply));
        }
    } catch (const SmtpReplyError&) {
        reading.failed = true;
    }
    return reading;
}

void checkReply(const SmtpReply& reply) {
    check(reply.code >= 200 && reply.code <= 559);
    check(!reply.lines.empty() && reply.lines.size() <= SmtpReplyReader::kMaximumLines);
    for (const auto& line : reply.lines)
        check(line.size() <= SmtpReplyReader::kMaximumLineLength);
    (void)SmtpCapabilities::fromEhlo(reply);
    const std::string text = SmtpText::forLog(reply.text());
    check(text.size() <= SmtpText::kMaximumLength);
    for (const char c : text)
        check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte sets the size of the pieces; the rest is what the server sent.
    const std::size_t pieceSize = data[0] % 17 + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<std::string_view> pieces;
    std::vector<std::string_view> singleBytes;
    for (std::size_t at = 0; at < bytes.size(); at += pieceSize)
        pieces.push_back(bytes.substr(at, pieceSize));
    for (std::size_t at = 0; at < bytes.size(); ++at)
        singleBytes.push_back(bytes.substr(at, 1));

    const Reading bytewise = read(singleBytes);
    const Reading chunked = read(pieces);
    check(bytewise.failed == chunked.failed);
    if (!bytewise.failed) {
        check(bytewise.replies.size() == chunked.replies.size());
        for (std::size_t i = 0; i < bytewise.replies.size(); ++i) {
            check(bytewise.replies[i].code == chunked.replies[i].code);
            check(bytewise.replies[i].lines == chunked.replies[i].lines);
        }
    }
    for (const SmtpReply& reply : chunked.replies)
        checkReply(reply);
    return 0;
}
