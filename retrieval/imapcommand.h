// Retrieval layer: one IMAP command as it goes out (RFC 3501). Tags come from one counter for the
// whole program and are never reused. Arguments are atoms sent as they are (the caller's own
// words, never outside text) or strings, which go out quoted with their quotes and backslashes
// escaped, or, when they hold 8-bit bytes, as literals. A literal's bytes follow only once the
// server has asked for them with a "+" continuation, unless it offers LITERAL+ ({n+}).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The next command tag of the program: "1", "2", ...
[[nodiscard]] std::string ovNewIMAPCommandTag();

class IMAPCommand {
public:
    struct Argument {
        enum class Kind { Atom, Literal } kind;
        std::string text;
    };

    // Only a new tag.
    IMAPCommand();
    // start and end below 1 mean no message range; data, when not empty, is sent as a literal
    // after the arguments.
    IMAPCommand(std::string command, std::int64_t start, std::int64_t end, std::string data,
                std::vector<std::string> arguments);

    // A string argument: quoted, or a literal when it holds bytes above 127. Refuses (false)
    // text with CR, LF or NUL, which no IMAP string may carry.
    [[nodiscard]] bool addString(std::string_view text);
    void addAtom(std::string text) {
        myArguments.push_back({Argument::Kind::Atom, std::move(text)});
    }

    // The whole command as one text, literals inline in their synchronizing form.
    [[nodiscard]] std::string Text() const;
    // What goes out, in pieces: every piece after the first is sent once the server answered the
    // one before with "+". With LITERAL+ there is one piece.
    [[nodiscard]] std::vector<std::string> pieces(bool literalPlus) const;
    // The text for the log: when the command carries a secret, its strings and every atom but
    // the first are shown as "********".
    [[nodiscard]] std::string logText() const;

    [[nodiscard]] const std::string& Tag() const { return myTag; }
    [[nodiscard]] const std::string& Command() const { return myCommand; }
    [[nodiscard]] const std::vector<Argument>& Arguments() const { return myArguments; }
    void setSecret(bool secret) { mySecret = secret; }

private:
    [[nodiscard]] std::string head() const;

    std::string myTag;
    std::string myCommand;
    std::int64_t myStart = 0;
    std::int64_t myEnd = 0;
    std::vector<Argument> myArguments;
    bool mySecret = false;
};

// A quoted IMAP string of 7-bit text: quotes and backslashes escaped.
[[nodiscard]] std::string ovIMAPQuoted(std::string_view text);
