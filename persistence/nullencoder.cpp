/*
 * Stores text holding NUL bytes in a form with none, and reads it back. nullEncode and nullDecode
 * act only when the text holds a NUL or begins with the marker line. The force variants use
 * OVPositionEncoding, with LF after each position and an empty line ending the header: "a\0b"
 * becomes the marker, LF, "2", LF, LF, "axb".
 */
#include "persistence/nullencoder.h"

#include "core/asciicase.h"
#include "persistence/positionencoding.h"

namespace OVNullEncoder {

bool containsNull(std::string_view text) noexcept {
    return text.find('\0') != std::string_view::npos;
}

bool isNullEncoded(std::string_view text) noexcept {
    return text.size() > kMarker.size() &&
           OVAsciiCase::equal(text.substr(0, kMarker.size()), kMarker) &&
           text[kMarker.size()] == '\n';
}

std::string nullEncode(std::string_view text) {
    if (containsNull(text) || isNullEncoded(text))
        return forceNullEncode(text);
    return std::string(text);
}

std::string nullDecode(std::string_view text) {
    if (isNullEncoded(text))
        return forceNullDecode(text);
    return std::string(text);
}

std::string forceNullEncode(std::string_view text) {
    const auto encoded = OVPositionEncoding::replaceAndList(text, '\0', '\n');
    std::string out(kMarker);
    out += '\n';
    out += encoded.positions;
    out += '\n';
    out += encoded.body;
    return out;
}

std::string forceNullDecode(std::string_view text) {
    // Positions hold only digits, so the first empty line ends the header even when the body holds
    // more of them.
    const std::size_t split = text.find("\n\n");
    if (split == std::string_view::npos)
        return std::string(text);
    const std::string_view header = text.substr(0, split);
    std::string body(text.substr(split + 2));
    // Encoded text without NULs has an empty list: the header is the bare marker and the rest is
    // the body.
    if (OVAsciiCase::equal(header, kMarker))
        return body;
    if (!isNullEncoded(header))
        return std::string(text);
    const std::string_view positions = header.substr(kMarker.size() + 1);
    if (!OVPositionEncoding::restore(positions, '\n', '\0', body))
        return std::string(text);
    return body;
}

} // namespace OVNullEncoder
