// Reporting layer: outside text for the log.
#include "reporting/smtptext.h"

namespace {

bool isControl(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F;
}

bool isContinuationByte(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

} // namespace

namespace SmtpText {

std::string forLog(std::string_view text) {
    std::string out;
    // Control bytes are dropped, but bytes of 0x80 and above are kept, so UTF-8 text survives.
    out.reserve(std::min(text.size(), kMaximumLength));
    for (const char c : text) {
        if (!isControl(static_cast<unsigned char>(c)))
            out += c;
    }
    if (out.size() <= kMaximumLength)
        return out;
    std::size_t end = kMaximumLength;
    // If the cut falls on a continuation byte, it moves back to that character's first byte, so
    // the character is dropped whole and never split.
    while (end > 0 && isContinuationByte(static_cast<unsigned char>(out[end])))
        --end;
    out.resize(end);
    return out;
}

} // namespace SmtpText
