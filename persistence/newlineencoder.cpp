/*
 * Turns text holding line ends into single-line text for a flat file, and back. newlineEncode and
 * newlineDecode act only when the text holds a line end or begins with the marker; the force
 * variants do the work through OVPositionEncoding, with "-" after each position and one more "-"
 * ending the header. For example, "a\nb" encodes to "OVNEWLINEENCODER_START-2--axb".
 */
#include "persistence/newlineencoder.h"

#include "core/asciicase.h"
#include "persistence/positionencoding.h"

namespace OVNewlineEncoder {

bool containsNewline(std::string_view text) noexcept {
    return text.find(kLineEnd) != std::string_view::npos;
}

bool isNewlineEncoded(std::string_view text) noexcept {
    return text.size() >= kMarker.size() &&
           OVAsciiCase::equal(text.substr(0, kMarker.size()), kMarker);
}

std::string newlineEncode(std::string_view text) {
    if (containsNewline(text) || isNewlineEncoded(text))
        return forceNewlineEncode(text);
    return std::string(text);
}

std::string newlineDecode(std::string_view text) {
    if (isNewlineEncoded(text))
        return forceNewlineDecode(text);
    return std::string(text);
}

std::string forceNewlineEncode(std::string_view text) {
    // Each position comes out followed by "-", so the extra "-" appended below makes the "--" that
    // ends the header.
    const auto encoded = OVPositionEncoding::replaceAndList(text, kLineEnd, '-');
    std::string out(kMarker);
    out += encoded.positions;
    out += '-';
    out += encoded.body;
    return out;
}

std::string forceNewlineDecode(std::string_view text) {
    // Positions are digits joined by single dashes, and the marker's only dash is its last
    // character, so the first "--" ends the header even when the body holds more of them.
    const std::size_t split = text.find("--");
    if (split == std::string_view::npos)
        return std::string(text);
    const std::string_view header = text.substr(0, split);
    std::string body(text.substr(split + 2));
    // Encoded text with no line ends is the marker, "-" and the body, so the "--" starts at the
    // marker's own last dash and the header is the marker without it.
    if (OVAsciiCase::equal(header, kMarker.substr(0, kMarker.size() - 1)))
        return body;
    if (!isNewlineEncoded(header))
        return std::string(text);
    if (!OVPositionEncoding::restore(header.substr(kMarker.size()), '-', kLineEnd, body))
        return std::string(text);
    return body;
}

} // namespace OVNewlineEncoder
