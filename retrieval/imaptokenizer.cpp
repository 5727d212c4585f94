/*
 * Splits one response line into string tokens held in myTokens. parseText picks one of quotedEnd,
 * groupEnd or wordEnd by the token's first character; each returns the index just past the token,
 * where scanning resumes. nextToken then walks the stored tokens, while stripString and
 * ovIMAPUnquoted rework single tokens.
 */
#include "retrieval/imaptokenizer.h"

#include "retrieval/mailnumber.h"

#include <algorithm>

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t';
}

// The end of the quoted string that starts at from (just past its closing quote), or the end of
// the text when it is not closed.
std::size_t quotedEnd(std::string_view text, std::size_t from) {
    // Scanning starts after the opening quote; a backslash skips the character after it, so \"
    // does not close the string.
    for (std::size_t at = from + 1; at < text.size(); ++at) {
        if (text[at] == '\\')
            ++at;
        else if (text[at] == '"')
            return at + 1;
    }
    return text.size();
}

char closerOf(char opener) {
    switch (opener) {
    case '(':
        return ')';
    case '[':
        return ']';
    default:
        // Only "(", "[" and "{" reach here, so "{" falls to the default.
        return '}';
    }
}

// The end of the group that opens at from (just past its closer), or the end of the text.
std::size_t groupEnd(std::string_view text, std::size_t from) {
    const char opener = text[from];
    const char closer = closerOf(opener);
    std::size_t depth = 0;
    // The scan starts on the opener itself, which lifts depth to 1. Example: "(a (b) c)" goes to
    // depths 1, 2, 1 and returns 9 at the final ")".
    for (std::size_t at = from; at < text.size(); ++at) {
        const char c = text[at];
        // In parentheses and brackets a quoted string is skipped whole, so a closer inside quotes
        // does not end the group; subtracting 1 makes up for the loop's ++at. Braces skip no
        // quotes.
        if (c == '"' && opener != '{') {
            at = quotedEnd(text, at) - 1;
        } else if (c == opener) {
            // Only openers of the group's own kind count toward the limit; other kinds of bracket
            // nested inside are not counted.
            if (++depth > IMAPLimits::kMaxNesting)
                throw OVIMAPProtocolError("lists nested deeper than 64");
        } else if (c == closer && --depth == 0) {
            return at + 1;
        }
    }
    return text.size();
}

std::size_t wordEnd(std::string_view text, std::size_t from) {
    std::size_t at = from;
    while (at < text.size() && !isSpace(text[at]))
        at = text[at] == '[' ? groupEnd(text, at) : at + 1;
    return at;
}

} // namespace

void IMAPTokenizer::parseText(std::string_view text) {
    myTokens.clear();
    myNext = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        if (isSpace(text[at])) {
            ++at;
            continue;
        }
        const char c = text[at];
        // Space and tab are the only separators, and each token keeps its quotes or brackets;
        // stripping happens later, on request.
        const std::size_t end = c == '"'                             ? quotedEnd(text, at)
                                : (c == '(' || c == '[' || c == '{') ? groupEnd(text, at)
                                                                     : wordEnd(text, at);
        myTokens.emplace_back(text.substr(at, end - at));
        at = end;
    }
}

bool IMAPTokenizer::nextToken(std::string& token) {
    // Running past the last token rewinds, so the next call starts again from the first.
    if (myNext >= myTokens.size()) {
        myNext = 0;
        return false;
    }
    token = myTokens[myNext++];
    return true;
}

std::string IMAPTokenizer::stripString(std::string_view token) {
    // Tokens of zero or one character come back unchanged.
    if (token.size() < 2)
        return std::string(token);
    constexpr std::string_view brackets = "[]()\"";
    const bool firstBracket = brackets.find(token.front()) != std::string_view::npos;
    const bool lastBracket = brackets.find(token.back()) != std::string_view::npos;
    // Any bracket, parenthesis or quote at both ends is dropped, even if they do not match: "(a
    // b)" and "[x)" give "a b" and "x", and "{12}" gives "12".
    if ((firstBracket && lastBracket) || (token.front() == '{' && token.back() == '}'))
        return std::string(token.substr(1, token.size() - 2));
    // A token such as "[abc}" loses only its first character, giving "abc}".
    if (firstBracket && token.back() == '}')
        return std::string(token.substr(1));
    return std::string(token);
}

bool IMAPTokenizer::isAtom(std::string_view token) {
    return !token.empty() && std::string_view("[]()").find(token.front()) != std::string_view::npos;
}

std::string ovIMAPUnquoted(std::string_view token) {
    if (token.empty() || token.front() != '"')
        return std::string(token);
    std::string text;
    // A quote left open runs to the end of the token. Example: "a\"b" gives a"b.
    const std::size_t end =
        token.size() >= 2 && token.back() == '"' ? token.size() - 1 : token.size();
    for (std::size_t at = 1; at < end; ++at) {
        // A backslash that is the last character before the end is kept as it is.
        if (token[at] == '\\' && at + 1 < end)
            ++at;
        text += token[at];
    }
    return text;
}

std::optional<std::int64_t> ovIMAPNumber(std::string_view text, std::int64_t maximum) {
    return ovMailNumber(text, maximum);
}
