/*
 * Turns IMAP response lines into IMAPResponse fields. parseFirstLine classifies a line by its
 * first token and takes the tag, message number or command word. For an untagged line it passes
 * the remaining tokens to GrokList, which reads them as alternating keys and values into the
 * case-insensitive data map and recurses into "(" and "[" groups. announceLiteral strips a
 * trailing {n} and marks the response incomplete. addLiteral then stores the bytes under
 * pendingKey and sets Trailing, so the next Parse treats its line as the rest of the list.
 */
#include "retrieval/imapresponse.h"

#include <algorithm>
#include <cctype>

namespace {

std::string upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

std::string joined(const std::vector<std::string>& tokens, std::size_t from) {
    std::string text;
    for (std::size_t i = from; i < tokens.size(); ++i)
        text += (text.empty() ? "" : " ") + tokens[i];
    return text;
}

// The inside of a "(" or "[" group; a group left open at the end of its line loses only its
// opener.
std::string groupInner(const std::string& token) {
    const char closer = token.front() == '(' ? ')' : ']';
    const bool closed = token.size() >= 2 && token.back() == closer;
    return token.substr(1, token.size() - (closed ? 2 : 1));
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

} // namespace

// Comparing upper-cased bytes makes "uid" and "UID" the same key.
bool IMAPKeyLess::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::toupper(static_cast<unsigned char>(x)) <
               std::toupper(static_cast<unsigned char>(y));
    });
}

std::string IMAPResponse::Data(const std::string& key) const {
    const auto found = data.find(key);
    return found == data.end() ? std::string() : found->second;
}

void IMAPResponse::Parse(std::string_view line) {
    if (line.size() > IMAPLimits::kMaxLine)
        throw OVIMAPProtocolError("a line longer than 64 KiB");
    if (!Trailing) {
        parseFirstLine(line);
        return;
    }
    Trailing = false;
    incomplete = false;
    announceLiteral(line);
    // After a literal, the rest of the line usually just closes the list. Example: ")" becomes
    // empty, and one trailing ")" is removed before tokenizing.
    line = trimmed(line);
    if (line.ends_with(')'))
        line.remove_suffix(1);
    IMAPTokenizer tokenizer;
    tokenizer.parseText(line);
    const std::string dangling = GrokList(tokenizer.tokens(), 0);
    if (incomplete)
        pendingKey = dangling;
}

void IMAPResponse::parseFirstLine(std::string_view line) {
    announceLiteral(line);
    IMAPTokenizer tokenizer;
    tokenizer.parseText(line);
    const auto& tokens = tokenizer.tokens();
    if (tokens.empty())
        throw OVIMAPProtocolError("an empty line");
    Untagged = tokens[0] == "*";
    Continuation = tokens[0] == "+";
    if (Continuation) {
        // Example: "+ Ready" gives Text "Ready".
        Text = trimmed(line.substr(1));
        return;
    }
    if (!Untagged)
        Tag = tokens[0];
    std::size_t next = 1;
    if (tokens.size() > 1) {
        const bool numeric = std::all_of(tokens[1].begin(), tokens[1].end(),
                                         [](char c) { return c >= '0' && c <= '9'; });
        // A numeric second token is the message number; a number ovIMAPNumber rejects ends the
        // connection rather than being dropped.
        if (numeric) {
            const auto number = ovIMAPNumber(tokens[1]);
            if (!number)
                throw OVIMAPProtocolError("a message number out of range");
            Number = *number;
        } else {
            // For a tagged line this is the status. Example: "a1 OK done" gives Command "OK" and
            // Text "done".
            Command = upper(tokens[1]);
        }
        next = 2;
    }
    if (!Untagged) {
        Text = joined(tokens, next);
        return;
    }
    std::vector<std::string> rest(tokens.begin() + std::ptrdiff_t(next), tokens.end());
    // When a number came first, the command is the next token. Example: "* 3 EXISTS" gives Number
    // 3, Command "EXISTS" and data EXISTS = "true".
    if (Command.empty() && !rest.empty()) {
        Command = upper(rest.front());
        if (rest.size() == 1)
            data[rest.front()] = "true";
        rest.erase(rest.begin());
    }
    Text = joined(rest, 0);
    // The key left without a value matters only when a literal is announced; it then names where
    // the literal's bytes go.
    const std::string dangling = GrokList(rest, 0);
    if (incomplete)
        pendingKey = dangling;
}

std::string IMAPResponse::GrokList(const std::vector<std::string>& tokens, std::size_t depth) {
    if (depth > IMAPLimits::kMaxNesting)
        throw OVIMAPProtocolError("lists nested deeper than 64");
    // A lone token that isAtom rejects becomes a key set to "true" and is also returned as the
    // dangling key.
    if (tokens.size() == 1 && !IMAPTokenizer::isAtom(tokens[0])) {
        data[ovIMAPUnquoted(tokens[0])] = "true";
        return tokens[0];
    }
    std::string key;
    for (const std::string& token : tokens) {
        const bool group = token.front() == '(' || token.front() == '[';
        // A token that follows a key is that key's value, even when it is a group. Example: "UID
        // 101" gives UID = 101.
        if (!key.empty()) {
            data[key] =
                token.front() == '"' ? ovIMAPUnquoted(token) : IMAPTokenizer::stripString(token);
            key.clear();
        } else if (group) {
            IMAPTokenizer inner;
            inner.parseText(groupInner(token));
            key = GrokList(inner.tokens(), depth + 1);
            // Only a group that ends the tokens may pass its dangling key up, because only then
            // can a literal follow it.
            if (&token != &tokens.back())
                key.clear(); // only a list that ends the line leaves a key for a literal
        } else {
            key = ovIMAPUnquoted(token);
        }
    }
    return key;
}

void IMAPResponse::announceLiteral(std::string_view& line) {
    if (!line.ends_with('}'))
        return;
    const std::size_t open = line.rfind('{');
    if (open == std::string_view::npos)
        return;
    // Takes the text between the braces. A "{n+}" or "{}" fails the digit check and is left alone.
    const std::string_view digits = line.substr(open + 1, line.size() - open - 2);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return;
    // Lengths above the literal bound are rejected here, before any of their bytes are read.
    const auto length = ovIMAPNumber(digits, std::int64_t(IMAPLimits::kMaxLiteral));
    if (!length)
        throw OVIMAPProtocolError("a literal larger than 64 MiB");
    Length = std::size_t(*length);
    incomplete = true;
    // The announcement is cut from the line so the tokenizer never sees it.
    line = trimmed(line.substr(0, open));
}

void IMAPResponse::addLiteral(std::string bytes) {
    data[pendingKey] = std::move(bytes);
    pendingKey.clear();
    // Resetting Length tells the reader to stop waiting for literal bytes; Trailing routes the
    // next line to the continuation path.
    Length = 0;
    Trailing = true;
}
