// Core layer: text helpers for mail header values and plain text. Text is std::string holding
// bytes, UTF-8 where it was decoded; every function is pure and may run on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class OVRegex;

namespace StringGlobals {

// The value with its RFC 2047 encoded words ("=?charset?B|Q?payload?=") decoded and converted
// to UTF-8. A malformed word, one that decodes to nothing, and every word after the tenth stay
// as plain text; an unknown charset leaves the decoded bytes unconverted. Blanks between two
// encoded words are kept.
[[nodiscard]] std::string DecodeField(std::string_view text);

// Every "=" followed by two upper-case hexadecimal digits replaced by the byte of that value.
[[nodiscard]] std::string EqHex(std::string_view text);

// The text converted between two character sets named by their Internet names. Without a
// converter for the pair the text comes back unchanged; bytes that are not valid in the source
// set become U+FFFD (or "?" when the target is not UTF-8).
[[nodiscard]] std::string TextConvert(std::string_view fromCharset, std::string_view toCharset,
                                      std::string_view text);

// The text after the first occurrence of the marker, found without regard to ASCII case;
// empty when the marker is absent.
[[nodiscard]] std::string GetAfter(std::string_view text, std::string_view marker);
// The text before the first occurrence of the marker; empty when the marker is absent.
[[nodiscard]] std::string GetBefore(std::string_view text, std::string_view marker);

// The text between two double quotes; nothing inside is escaped.
[[nodiscard]] std::string Quote(std::string_view text);
[[nodiscard]] inline std::string CRLF() {
    return "\r\n";
}

// The pieces between the matches of the expression: a separator at either end gives an empty
// piece there; an empty text gives no pieces. The expression must not match the empty text.
[[nodiscard]] std::vector<std::string> split(std::string_view text, const OVRegex& separator);
[[nodiscard]] std::vector<std::string> splitOnWhitespace(std::string_view text);

// The text without the given characters at either end (blanks and TABs by default).
[[nodiscard]] std::string_view trimmed(std::string_view text, std::string_view characters = " \t") noexcept;

} // namespace StringGlobals
