#include "core/text.h"

#include "core/asciicase.h"
#include "core/exceptions.h"
#include "core/regex.h"

#include <QByteArray>
#include <cerrno>
#include <iconv.h>
#include <memory>
#include <optional>

namespace {

// Decoding stops after this many "=?" openings; what follows is kept as it stands. This bounds
// the work one header value can cause.
constexpr int kMaximumEncodedWords = 10;
// IANA charset names are at most 40 characters long.
constexpr std::size_t kMaximumCharsetName = 40;

// A charset name comes from outside input and goes to iconv_open, which also reads suffixes
// such as "//TRANSLIT" and may load conversion modules by name: only plain names pass.
bool isPlainCharsetName(std::string_view name) {
    if (name.empty() || name.size() > kMaximumCharsetName)
        return false;
    for (const char c : name) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && c != '-' && c != '_' && c != '.' && c != ':' && c != '+')
            return false;
    }
    return true;
}

bool isUtf8Name(std::string_view name) {
    return OVAsciiCase::equal(name, "UTF-8") || OVAsciiCase::equal(name, "UTF8");
}

struct IconvClose {
    void operator()(void* converter) const noexcept {
        iconv_close(static_cast<iconv_t>(converter));
    }
};
using Converter = std::unique_ptr<void, IconvClose>;

Converter openConverter(std::string_view from, std::string_view to) {
    if (!isPlainCharsetName(from) || !isPlainCharsetName(to))
        return nullptr;
    const iconv_t converter = iconv_open(std::string(to).c_str(), std::string(from).c_str());
    if (converter == reinterpret_cast<iconv_t>(-1))
        return nullptr;
    return Converter(converter);
}

// Converts the whole text in one stream, so that multi-byte and stateful encodings (such as
// ISO-2022-JP) keep their state from one buffer to the next.
std::string convertAll(iconv_t handle, std::string_view text, std::string_view replacement) {
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    char* in = const_cast<char*>(text.data()); // iconv does not write through it
    std::size_t inLeft = text.size();
    char buffer[1024];
    for (;;) {
        char* outPosition = buffer;
        std::size_t outLeft = sizeof buffer;
        // A null input flushes any shift state once the text is used up.
        const std::size_t rc = inLeft > 0 ? iconv(handle, &in, &inLeft, &outPosition, &outLeft)
                                          : iconv(handle, nullptr, nullptr, &outPosition, &outLeft);
        const int error = errno;
        out.append(buffer, static_cast<std::size_t>(outPosition - buffer));
        if (rc != static_cast<std::size_t>(-1)) {
            if (inLeft == 0 && outPosition == buffer)
                break;
            continue;
        }
        if (error == E2BIG)
            continue;
        if (inLeft == 0)
            break; // the flush failed; nothing is left to convert
        // An invalid sequence is marked and skipped byte by byte; a sequence cut off by the end
        // of the text is marked once.
        out += replacement;
        const std::size_t skip = error == EINVAL ? inLeft : 1;
        in += skip;
        inLeft -= skip;
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1; // lower-case digits are not accepted
}

std::string decodePayload(std::string_view encoding, std::string_view payload) {
    if (OVAsciiCase::equal(encoding, "B")) {
        const QByteArray raw(payload.data(), static_cast<qsizetype>(payload.size()));
        return QByteArray::fromBase64(raw).toStdString();
    }
    if (OVAsciiCase::equal(encoding, "Q")) {
        std::string blanks(payload);
        for (char& c : blanks) {
            if (c == '_')
                c = ' ';
        }
        return StringGlobals::EqHex(blanks);
    }
    return std::string(payload);
}

struct DecodedWord {
    std::string text;
    std::size_t end; // just after the word's "?="
};

// Decodes the encoded word whose text starts at "from", just after its "=?". A word is
// charset "?" encoding "?" payload "?=", all three non-empty and without "?". The closing "?="
// is sought only after the second "?", so that a Q payload starting with "=" (as in
// "=?ISO-8859-1?Q?=E9t=E9?=") is not taken for the end of the word.
std::optional<DecodedWord> decodeWord(std::string_view text, std::size_t from) {
    const std::size_t charsetEnd = text.find('?', from);
    if (charsetEnd == std::string_view::npos || charsetEnd == from)
        return std::nullopt;
    const std::size_t encodingEnd = text.find('?', charsetEnd + 1);
    if (encodingEnd == std::string_view::npos || encodingEnd == charsetEnd + 1)
        return std::nullopt;
    const std::size_t close = text.find("?=", encodingEnd + 1);
    if (close == std::string_view::npos || close == encodingEnd + 1)
        return std::nullopt;
    const std::string_view payload = text.substr(encodingEnd + 1, close - encodingEnd - 1);
    if (payload.find('?') != std::string_view::npos)
        return std::nullopt;
    std::string_view charset = text.substr(from, charsetEnd - from);
    charset = charset.substr(0, charset.find('*')); // RFC 2231 language suffix
    const std::string_view encoding = text.substr(charsetEnd + 1, encodingEnd - charsetEnd - 1);
    std::string decoded =
        StringGlobals::TextConvert(charset, "UTF-8", decodePayload(encoding, payload));
    if (decoded.empty())
        return std::nullopt;
    return DecodedWord{std::move(decoded), close + 2};
}

} // namespace

namespace StringGlobals {

std::string DecodeField(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    std::size_t position = 0;
    int handled = 0;
    while (position < text.size()) {
        const std::size_t start = text.find("=?", position);
        if (start == std::string_view::npos || handled == kMaximumEncodedWords) {
            result.append(text.substr(position));
            break;
        }
        result.append(text.substr(position, start - position));
        ++handled;
        if (auto word = decodeWord(text, start + 2)) {
            result += word->text;
            position = word->end;
        } else {
            result += "=?"; // not a word: the rest follows as plain text
            position = start + 2;
        }
    }
    return result;
}

std::string EqHex(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '=' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string TextConvert(std::string_view fromCharset, std::string_view toCharset,
                        std::string_view text) {
    if (text.empty())
        return {};
    const Converter converter = openConverter(fromCharset, toCharset);
    if (!converter)
        return std::string(text);
    const std::string_view replacement = isUtf8Name(toCharset) ? "\xEF\xBF\xBD" : "?";
    std::string out = convertAll(static_cast<iconv_t>(converter.get()), text, replacement);
    return out.empty() ? std::string(text) : out;
}

std::string GetAfter(std::string_view text, std::string_view marker) {
    const std::size_t found = OVAsciiCase::find(text, marker);
    if (found == std::string_view::npos)
        return {};
    return std::string(text.substr(found + marker.size()));
}

std::string GetBefore(std::string_view text, std::string_view marker) {
    const std::size_t found = text.find(marker);
    if (found == std::string_view::npos)
        return {};
    return std::string(text.substr(0, found));
}

std::string Quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    out += text;
    out += '"';
    return out;
}

std::vector<std::string> split(std::string_view text, const OVRegex& separator) {
    std::vector<std::string> pieces;
    if (text.empty())
        return pieces;
    std::size_t position = 0;
    OVRegexMatch match;
    while (separator.search(text, position, match)) {
        if (match.end() == match.start())
            throw PreconditionException("split: the separator \"" + separator.pattern() +
                                        "\" matched empty text");
        pieces.emplace_back(text.substr(position, match.start() - position));
        position = match.end();
    }
    pieces.emplace_back(text.substr(position));
    return pieces;
}

std::vector<std::string> splitOnWhitespace(std::string_view text) {
    static const OVRegex whitespace("\\s+");
    return split(text, whitespace);
}

std::string_view trimmed(std::string_view text, std::string_view characters) noexcept {
    const std::size_t first = text.find_first_not_of(characters);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

} // namespace StringGlobals
