// Retrieval layer: the words of one IMAP response line. Space and tab separate tokens; a token
// that begins with "(", "[", "{" or a double quote is a group that runs to its matching closer
// (counting nested openers of its kind, skipping quoted strings) and may hold spaces; a group left
// open runs to the end of the line. A "[" inside a word (BODY[HEADER.FIELDS (A B)]) keeps the
// word together up to its "]". Quoted strings honour \" and \\. Nesting deeper than kMaxNesting
// is a protocol error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The server broke the rules of IMAP or one of the client's bounds; the connection is of no
// further use.
class OVIMAPProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace IMAPLimits {
inline constexpr std::size_t kMaxLine = 64 * 1024;
inline constexpr std::size_t kMaxLiteral = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxNesting = 64;
// One response: its literals and the lines around them.
inline constexpr std::size_t kMaxResponse = kMaxLiteral + 1024 * 1024;
// Message numbers, UIDs, counts and sizes are 32-bit numbers in IMAP.
inline constexpr std::int64_t kMaxNumber = 0xffffffffLL;
} // namespace IMAPLimits

class IMAPTokenizer {
public:
    void parseText(std::string_view text);
    [[nodiscard]] std::size_t tokenCount() const { return myTokens.size(); }
    [[nodiscard]] const std::string& getToken(std::size_t i) const { return myTokens.at(i); }
    [[nodiscard]] const std::vector<std::string>& tokens() const { return myTokens; }
    // The tokens one by one from the first; false (and back to the first) after the last.
    [[nodiscard]] bool nextToken(std::string& token);

    // Without its enclosing brackets, parentheses, quotes or braces.
    [[nodiscard]] static std::string stripString(std::string_view token);
    // True for a token that begins with a bracket or parenthesis.
    [[nodiscard]] static bool isAtom(std::string_view token);

private:
    std::vector<std::string> myTokens;
    std::size_t myNext = 0;
};

// The text of a quoted string token, its escapes undone; other tokens as they are.
[[nodiscard]] std::string ovIMAPUnquoted(std::string_view token);

// A number of IMAP: decimal digits only, at most IMAPLimits::kMaxNumber (or maximum).
[[nodiscard]] std::optional<std::int64_t>
ovIMAPNumber(std::string_view text, std::int64_t maximum = IMAPLimits::kMaxNumber);
