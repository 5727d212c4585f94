#include "model/messagelinks.h"

#include "core/exceptions.h"
#include "core/regex.h"
#include "model/messageheaders.h"

#include <optional>

// Both expressions begin with a run of word characters that must be followed by a fixed
// separator ("://" or "."). Searched the plain way, each start position inside a long run
// rescans the run, which is quadratic in the run's length, and mail may hold megabytes without
// a blank. So the search looks for the separator first, steps back over the run before it, and
// tries the expression anchored (\G) at the run's start. Because the separator is not a word
// character, every start inside one run reaches the same separator, so the run's first
// position is the leftmost possible match: the result is the same list of matches as the plain
// left-to-right search, found in linear time.
//
// Neither expression can match a CR or an LF, so turning line ends into blanks before the
// search (as the rule for both sets says) cannot change what is found and is not done.

namespace {

bool isWordByte(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isDomainByte(char c) noexcept {
    return isWordByte(c) || c == '-';
}

// A run that the engine gives up on (its match limit, reached only by a tail of megabytes
// without a blank) holds no link for us; the search goes on after it.
bool searchAt(const OVRegex& anchored, std::string_view text, std::size_t start,
              OVRegexMatch& match) {
    try {
        return anchored.search(text, start, match);
    } catch (const OVRegexError&) {
        return false;
    }
}

template <typename InRun, typename Found>
void findAnchored(std::string_view text, const OVRegex& anchored, std::string_view separator,
                  std::size_t minimumRun, InRun inRun, Found found) {
    OVRegexMatch match;
    std::size_t offset = 0; // where the next match may begin
    std::size_t from = 0;   // where to look for the next separator
    for (std::size_t at; (at = text.find(separator, from)) != std::string_view::npos;) {
        std::size_t start = at;
        while (start > offset && inRun(text[start - 1]))
            --start;
        if (at - start >= minimumRun && searchAt(anchored, text, start, match)) {
            found(match.group());
            offset = from = match.end();
        } else {
            from = at + 1;
        }
    }
}

std::optional<int> hexValue(char c) noexcept {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return std::nullopt;
}

// The byte value of the escape marker + two hex digits at text[at], if there is one.
std::optional<int> escapeAt(std::string_view text, std::size_t at, char marker) noexcept {
    if (at + 2 >= text.size() || text[at] != marker)
        return std::nullopt;
    const auto high = hexValue(text[at + 1]);
    const auto low = hexValue(text[at + 2]);
    if (!high || !low)
        return std::nullopt;
    return *high * 16 + *low;
}

// The smallest escaped byte value of at least minimum in text.
std::optional<int> smallestEscape(std::string_view text, char marker, int minimum) noexcept {
    std::optional<int> smallest;
    for (std::size_t at = text.find(marker); at != std::string_view::npos;
         at = text.find(marker, at + 1)) {
        const auto value = escapeAt(text, at, marker);
        if (value && *value >= minimum && (!smallest || *value < *smallest))
            smallest = value;
    }
    return smallest;
}

// Replaces every escape of one byte value in a single left-to-right pass; bytes that the
// replacement produces are not looked at again in this pass.
std::string replaceEscapes(std::string_view text, char marker, int value) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (escapeAt(text, at, marker) == value) {
            out += static_cast<char>(value);
            at += 3;
        } else {
            out += text[at++];
        }
    }
    return out;
}

// Byte values with no escape present are skipped: replacing them would change nothing.
std::string decodeEscapes(std::string text, char marker) {
    for (auto value = smallestEscape(text, marker, 0); value;
         value = smallestEscape(text, marker, *value + 1))
        text = replaceEscapes(text, marker, *value);
    return text;
}

} // namespace

void MessageTextSet::add(std::string_view text) {
    std::string value(text);
    if (myIndex.insert(value).second)
        myValues.push_back(std::move(value));
}

const std::string& MessageTextSet::Value(int index) const {
    if (index < 0 || index >= Count())
        throw OVKeyNotFoundError("MessageTextSet.Value: no entry " + std::to_string(index));
    return myValues[static_cast<std::size_t>(index)];
}

bool MessageTextSet::contains(std::string_view text) const {
    return myIndex.contains(std::string(text));
}

std::string MessageTextSet::join(std::string_view separator) const {
    std::string out;
    for (const std::string& value : myValues) {
        if (&value != &myValues.front())
            out += separator;
        out += value;
    }
    return out;
}

MessageURLs::MessageURLs(std::string_view rfc822, std::string_view filteredText) {
    addLinksOf(rfc822);
    addLinksOf(filteredText);
}

void MessageURLs::addLinksOf(std::string_view text) {
    static const OVRegex anchored("\\G" + std::string(kPattern));
    findAnchored(text, anchored, "://", 1, isWordByte, [this](std::string_view url) {
        add(url);
        const std::string decoded = Decode(url);
        if (decoded != url)
            add(decoded);
    });
}

std::string MessageURLs::Decode(std::string_view url) {
    return decodeEscapes(decodeEscapes(std::string(MessageHeaders::trimmed(url)), '%'), '=');
}

MessageDomains::MessageDomains(const MessageURLs& urls, std::string_view rfc822,
                               std::string_view filteredText) {
    for (const std::string& url : urls.values())
        addDomainsOf(url);
    addDomainsOf(rfc822);
    addDomainsOf(filteredText);
}

void MessageDomains::addDomainsOf(std::string_view text) {
    static const OVRegex anchored("\\G" + std::string(kPattern));
    findAnchored(text, anchored, ".", 4, isDomainByte,
                 [this](std::string_view domain) { add(domain); });
}
