// Model layer: the text operations on a stored message's header block that need no MIME
// parser: splitting a collected source into headers and body, reading one header field, the
// report headers added when a message is handed on, the whole RFC 822 text and the preview
// that the local POP3 service serves for TOP.
//
// Headers are kept as received: lines end in CR LF and the blank line that ends the block is
// not part of it. Values returned here are the raw bytes of the field; decoding encoded words
// is left to the caller.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace MessageHeaders {

inline constexpr std::string_view kCRLF = "\r\n";
inline constexpr std::string_view kStatusHeader = "X-Kestrix-Status: ";
inline constexpr std::string_view kResultHeader = "X-Kestrix-Result: ";

struct SplitSource {
    std::string headers;
    std::string body;
};

// Splits a message source at its first CR LF CR LF: the headers before it, everything after
// it as the body. A source without a blank line is all headers with an empty body.
[[nodiscard]] SplitSource splitMessageSource(std::string_view source);

// The unfolded, trimmed value of the first field whose name equals name without regard to
// case; continuation lines (beginning with a blank or a TAB) join it with one blank each. An
// absent field gives the empty string. Encoded words are not decoded here.
[[nodiscard]] std::string unfoldHeaderField(std::string_view name, std::string_view headers);

// The report headers: the status line, then one result line for each line of violations that
// is a handler name and a description separated by one TAB. Lines are joined by CR LF, with
// no line end after the last.
[[nodiscard]] std::string XHeaders(std::string_view violations, bool spam, bool large);

// headers + CR LF CR LF + body; with report headers, headers + CR LF + xheaders first.
[[nodiscard]] std::string RFC822(std::string_view headers, std::string_view body,
                                 std::optional<std::string_view> xheaders = std::nullopt);

// The head (the headers; with report headers the trimmed headers, CR LF and xheaders), a blank
// line and the first lineCount lines of the body, trimmed.
[[nodiscard]] std::string Preview(std::string_view headers, std::string_view body, int lineCount,
                                  std::optional<std::string_view> xheaders = std::nullopt);

// Leading and trailing blanks, TABs, CRs and LFs removed.
[[nodiscard]] std::string_view trimmed(std::string_view text) noexcept;

} // namespace MessageHeaders
