// Fuzzes the POP3 reply reader: the first byte picks the kind of reply and how the rest is cut
// into pieces. Whatever the server sends, the reader either gives complete replies within their
// bounds or raises its protocol error; and the same bytes read the same in any pieces.
#include "retrieval/mailtexts.h"
#include "retrieval/pop3reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

constexpr std::size_t kBodyLimit = 4096;

// Every reply in the bytes, read with a new expectation of that kind after each; stops at the
// first protocol error, which counts as the last "reply".
std::vector<std::optional<OVPop3Reply>> readAll(OVPop3Reader::Kind kind, std::string_view bytes,
                                                std::size_t piece) {
    std::vector<std::optional<OVPop3Reply>> replies;
    OVPop3Reader reader;
    reader.expect(kind, kBodyLimit);
    try {
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            reader.feed(bytes.substr(at, piece));
            while (auto reply = reader.next()) {
                replies.push_back(std::move(reply));
                reader.expect(kind, kBodyLimit);
            }
        }
    } catch (const OVPop3ProtocolError&) {
        replies.emplace_back();
    }
    return replies;
}

void checkReply(OVPop3Reader::Kind kind, const OVPop3Reply& reply) {
    check(reply.statusLine.size() <= OVPop3Reader::kMaxLine + 1);
    check(reply.statusLine.find('\n') == std::string::npos);
    check(reply.ok == reply.statusLine.starts_with("+OK"));
    check(!reply.challenge || (kind == OVPop3Reader::Kind::Sasl && !reply.ok));
    check(reply.body.size() <= kBodyLimit);
    check(kind == OVPop3Reader::Kind::MultiLine || reply.body.empty());
    for (const OVPop3Entry& entry : reply.entries) {
        check(entry.number >= 1 && entry.number <= OVPop3Reader::kMaxNumber);
        check(entry.size >= 0);
        (void)ovIsValidPop3Uid(entry.uid);
    }
    check(ovPrintableServerText(reply.statusLine).size() <= 512);
}

bool sameReplies(const std::vector<std::optional<OVPop3Reply>>& a,
                 const std::vector<std::optional<OVPop3Reply>>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].has_value() != b[i].has_value())
            return false;
        if (a[i] && (a[i]->statusLine != b[i]->statusLine || a[i]->body != b[i]->body ||
                     a[i]->entries.size() != b[i]->entries.size()))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const auto kind = static_cast<OVPop3Reader::Kind>(data[0] % 5);
    const std::size_t piece = 1 + (data[0] >> 2);
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto inPieces = readAll(kind, bytes, piece);
    for (const auto& reply : inPieces) {
        if (reply)
            checkReply(kind, *reply);
    }
    check(sameReplies(inPieces, readAll(kind, bytes, bytes.size() + 1)));
    return 0;
}
