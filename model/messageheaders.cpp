/*
 * Plain string scanning over header blocks and bodies, with no MIME parsing. forEachLine walks
 * LF-ended lines for unfoldHeaderField, and XHeaders splits the violation list on LF and keeps
 * only lines with exactly one TAB. RFC822 and Preview join the parts with CR LF and kBlankLine. No
 * function keeps state; each reads views of the caller's text and returns a new string.
 */
#include "model/messageheaders.h"

#include "core/asciicase.h"
#include "core/text.h"

namespace MessageHeaders {

namespace {

constexpr std::string_view kBlankLine = "\r\n\r\n";

bool isFoldBlank(char c) noexcept {
    return c == ' ' || c == '\t';
}

// Calls visit(line) for each line of text. Lines end at LF, and a CR before the LF belongs
// to the line end, so that a header block that lost its CRs still reads the same.
template <typename Visit> void forEachLine(std::string_view text, Visit visit) {
    std::size_t start = 0;
    // Using <= lets a text ending in LF yield one last empty line. Example: "a\r\nb\n" visits "a",
    // "b" and "". A visit returning false stops the walk.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        // The CR is dropped only before an LF, so a final line without an LF keeps its CR, which
        // trimmed later removes.
        if (!last && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!visit(line) || last)
            return;
        start = end + 1;
    }
}

} // namespace

std::string_view trimmed(std::string_view text) noexcept {
    return StringGlobals::trimmed(text, " \t\r\n");
}

SplitSource splitMessageSource(std::string_view source) {
    // The separator belongs to neither part: the body starts right after the four bytes.
    const std::size_t blank = source.find(kBlankLine);
    if (blank == std::string_view::npos)
        return {std::string(source), {}};
    return {std::string(source.substr(0, blank)),
            std::string(source.substr(blank + kBlankLine.size()))};
}

std::string unfoldHeaderField(std::string_view name, std::string_view headers) {
    std::string value;
    bool found = false;
    forEachLine(headers, [&](std::string_view line) {
        // Once the field is found, each continuation adds one blank and its trimmed text, and the
        // first line that is not a continuation ends the scan. Example: "Subject: Hi\r\n  there"
        // gives "Hi there".
        const bool continuation = !line.empty() && isFoldBlank(line.front());
        if (found) {
            if (!continuation)
                return false;
            value += ' ';
            value += trimmed(line);
            return true;
        }
        const std::size_t colon = line.find(':');
        // The name must match everything before the colon, so "Subject :" with a blank before the
        // colon does not match "Subject". Continuation lines before the match are skipped.
        if (continuation || colon == std::string_view::npos ||
            !OVAsciiCase::equal(line.substr(0, colon), name))
            return true;
        found = true;
        value = trimmed(line.substr(colon + 1));
        return true;
    });
    return value;
}

std::string XHeaders(std::string_view violations, bool spam, bool large) {
    std::string out(kStatusHeader);
    // large takes precedence over spam: a large message is "unfiltered" whatever spam says.
    out += large ? "unfiltered" : spam ? "spam" : "nonspam";
    std::size_t start = 0;
    while (start <= violations.size()) {
        std::size_t end = violations.find('\n', start);
        if (end == std::string_view::npos)
            end = violations.size();
        const std::string_view line = violations.substr(start, end - start);
        const std::size_t tab = line.find('\t');
        // Lines without a TAB, or with two or more, are dropped. Splitting is on LF only, so a CR
        // at the end of a line stays in the description. Example: "Words\tbad word\nnote" adds one
        // result line, "Words: bad word".
        if (tab != std::string_view::npos && line.find('\t', tab + 1) == std::string_view::npos) {
            out += kCRLF;
            out += kResultHeader;
            out += line.substr(0, tab);
            out += ": ";
            out += line.substr(tab + 1);
        }
        start = end + 1;
    }
    return out;
}

std::string RFC822(std::string_view headers, std::string_view body,
                   std::optional<std::string_view> xheaders) {
    std::string out;
    // The extra 2 covers the CR LF before the report headers, and the 4 covers the blank line.
    out.reserve(headers.size() + body.size() + (xheaders ? xheaders->size() + 2 : 0) + 4);
    out += headers;
    if (xheaders) {
        out += kCRLF;
        out += *xheaders;
    }
    out += kBlankLine;
    out += body;
    return out;
}

std::string Preview(std::string_view headers, std::string_view body, int lineCount,
                    std::optional<std::string_view> xheaders) {
    // Only the lines asked for are looked at: bodies can be large and previews short.
    std::string lines;
    std::size_t start = 0;
    // Body lines end at CR LF, and each kept line gets its CR LF back. The loop stops early once
    // start passes the end of the body. A lineCount of 0 or less keeps no line.
    for (int i = 0; i < lineCount && start <= body.size(); ++i) {
        std::size_t end = body.find(kCRLF, start);
        if (end == std::string_view::npos)
            end = body.size();
        lines += body.substr(start, end - start);
        lines += kCRLF;
        start = end + kCRLF.size();
    }
    // With report headers, the trimmed head cannot leave a blank line before them; without, the
    // head is used exactly as given.
    std::string out(xheaders ? trimmed(headers) : headers);
    if (xheaders) {
        out += kCRLF;
        out += *xheaders;
    }
    out += kBlankLine;
    out += trimmed(lines);
    return out;
}

} // namespace MessageHeaders
