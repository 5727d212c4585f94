// Reporting layer: envelope addresses.
#include "reporting/smtpaddress.h"

#include <algorithm>

namespace {

// Checks that an envelope address is one plain mailbox before it goes into MAIL FROM or RCPT TO.
// problem runs the cheap tests first (empty, overall length, printable ASCII). It then splits the
// address at the last "@" and hands the two halves to isLocalPart and isDomain, which build on
// isDotSeparated and the character classes. The first test that fails decides the returned text,
// and an empty string means the address passed.
bool isAlphaNumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// atext of RFC 5322 section 3.2.3.
bool isAtomText(char c) {
    return isAlphaNumeric(c) ||
           std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

template <typename Allowed> bool isDotSeparated(std::string_view text, Allowed&& allowed) {
    // An empty text, a leading or trailing dot and two dots in a row are refused: "a.b" passes,
    // while "a..b" and ".a" fail; every other character must satisfy allowed.
    if (text.empty() || text.front() == '.' || text.back() == '.' ||
        text.find("..") != std::string_view::npos)
        return false;
    return std::all_of(text.begin(), text.end(), [&](char c) { return c == '.' || allowed(c); });
}

// A quoted-string: printable characters between double quotes, with '"' and '\' escaped.
bool isQuotedString(std::string_view text) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"')
        return false;
    text = text.substr(1, text.size() - 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"' || (text[i] == '\\' && ++i == text.size()))
            return false;
    }
    return true;
}

bool isLocalPart(std::string_view text) {
    return isDotSeparated(text, isAtomText) || isQuotedString(text);
}

bool isDomain(std::string_view text) {
    // size > 2 demands at least one character between the brackets; the literal then passes when
    // it holds no bracket, backslash or space.
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
        const std::string_view literal = text.substr(1, text.size() - 2);
        return literal.find_first_of("[]\\ ") == std::string_view::npos;
    }
    if (!isDotSeparated(text, [](char c) { return isAlphaNumeric(c) || c == '-'; }))
        return false;
    // No label begins or ends with a hyphen.
    return text.front() != '-' && text.back() != '-' && text.find("-.") == std::string_view::npos &&
           text.find(".-") == std::string_view::npos;
}

} // namespace

namespace SmtpAddress {

std::string problem(std::string_view address) {
    if (address.empty())
        return "The address is empty.";
    if (address.size() > kMaximumLength)
        return "The address is longer than " + std::to_string(kMaximumLength) + " characters.";
    const bool printable = std::all_of(address.begin(), address.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x7F;
    });
    if (!printable)
        return "The address holds a control character or a character outside ASCII.";
    // rfind takes the last "@", so a quoted local part may hold "@" itself: "\"a@b\"@c.org" splits
    // into "\"a@b\"" and "c.org".
    const std::size_t at = address.rfind('@');
    if (at == std::string_view::npos)
        return "The address has no \"@\".";
    const std::string_view local = address.substr(0, at);
    // The local part's 64-octet limit is tested before its syntax.
    if (local.size() > kMaximumLocalPartLength || !isLocalPart(local) ||
        !isDomain(address.substr(at + 1)))
        return "\"" + std::string(address) + "\" is not a single plain e-mail address.";
    return {};
}

} // namespace SmtpAddress
