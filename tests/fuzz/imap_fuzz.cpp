// Fuzzes the IMAP client's reading: the tokenizer, the response parser with its literals and the
// reading loop, with the responses handed to the sequences of a log-on. The first byte picks how
// the rest is cut into pieces. Whatever the server sends, the reader gives complete responses
// within their bounds or raises its protocol error; and the same bytes read the same in any
// pieces.
#include "retrieval/imapreader.h"
#include "retrieval/imapsequence.h"
#include "retrieval/mailtexts.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

struct Reading {
    std::vector<IMAPResponse> responses;
    bool failed = false;
};

void feedSequences(std::vector<std::unique_ptr<IMAPSequence>>& sequences,
                   const IMAPResponse& response) {
    const auto shared = std::make_shared<IMAPResponse>(response);
    for (auto& sequence : sequences) {
        std::optional<IMAPCommand> next;
        if (sequence->processResponse(shared, next))
            check(next.has_value() && !next->Text().empty());
    }
}

Reading readAll(std::string_view bytes, std::size_t piece) {
    Reading reading;
    IMAPReader reader;
    std::vector<std::unique_ptr<IMAPSequence>> sequences;
    sequences.push_back(std::make_unique<IMAPGreetingSequence>());
    sequences.push_back(std::make_unique<IMAPListSequence>());
    sequences.push_back(std::make_unique<IMAPMessageSequence>("1"));
    for (auto& sequence : sequences)
        (void)sequence->getCommand();
    try {
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            reader.feed(bytes.substr(at, piece));
            while (auto response = reader.next()) {
                feedSequences(sequences, *response);
                reading.responses.push_back(std::move(*response));
            }
        }
    } catch (const OVIMAPProtocolError&) {
        reading.failed = true;
    }
    return reading;
}

void checkResponse(const IMAPResponse& response) {
    check(response.Complete());
    check(response.Tag.size() <= IMAPLimits::kMaxLine);
    check(response.Number <= IMAPLimits::kMaxNumber);
    for (const auto& [key, value] : response.data)
        check(value.size() <= IMAPLimits::kMaxLiteral);
    check(ovPrintableServerText(response.Text).size() <= kMaxShownText);
}

bool same(const Reading& a, const Reading& b) {
    if (a.failed != b.failed || a.responses.size() != b.responses.size())
        return false;
    for (std::size_t i = 0; i < a.responses.size(); ++i) {
        if (a.responses[i].Tag != b.responses[i].Tag ||
            a.responses[i].Command != b.responses[i].Command ||
            a.responses[i].data != b.responses[i].data)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t piece = 1 + data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Reading inPieces = readAll(bytes, piece);
    for (const IMAPResponse& response : inPieces.responses)
        checkResponse(response);
    check(same(inPieces, readAll(bytes, bytes.size() + 1)));
    return 0;
}
