/*
 * Builds IMAP command lines: a tag, the command name, an optional number or range, then atoms and
 * literals. pieces splits the line at each literal for sending after every "+", or inlines the
 * literals with LITERAL+. Text joins the split form, and logText gives a trace line with secrets
 * masked.
 */
#include "retrieval/imapcommand.h"

#include <algorithm>
#include <atomic>

std::string ovNewIMAPCommandTag() {
    // The counter is atomic, so tags stay unique across threads; the first one is "1".
    static std::atomic<std::uint64_t> counter{0};
    return std::to_string(++counter);
}

std::string ovIMAPQuoted(std::string_view text) {
    std::string quoted = "\"";
    // Escapes only quote and backslash: a"b becomes "a\"b".
    for (const char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

IMAPCommand::IMAPCommand() : myTag(ovNewIMAPCommandTag()) {}

IMAPCommand::IMAPCommand(std::string command, std::int64_t start, std::int64_t end,
                         std::string data, std::vector<std::string> arguments)
    : myTag(ovNewIMAPCommandTag()), myCommand(std::move(command)), myStart(start), myEnd(end) {
    for (std::string& argument : arguments)
        addAtom(std::move(argument));
    if (!data.empty())
        myArguments.push_back({Argument::Kind::Literal, std::move(data)});
}

bool IMAPCommand::addString(std::string_view text) {
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return false;
    // Text with any byte above 127 goes as a literal; the rest goes as a quoted atom.
    const bool eightBit = std::any_of(text.begin(), text.end(),
                                      [](char c) { return static_cast<unsigned char>(c) > 127; });
    if (eightBit)
        myArguments.push_back({Argument::Kind::Literal, std::string(text)});
    else
        addAtom(ovIMAPQuoted(text));
    return true;
}

std::string IMAPCommand::head() const {
    std::string line = myTag + " " + myCommand;
    // Start 3 with end 7 gives " 3:7", 4 with 4 gives " 4", and a start of 0 adds nothing.
    if (myStart >= 1 && myEnd >= 1 && myStart != myEnd)
        line += " " + std::to_string(myStart) + ":" + std::to_string(myEnd);
    else if (myStart >= 1)
        line += " " + std::to_string(myStart);
    return line;
}

std::vector<std::string> IMAPCommand::pieces(bool literalPlus) const {
    std::vector<std::string> out{head()};
    for (const Argument& argument : myArguments) {
        if (argument.kind == Argument::Kind::Atom) {
            out.back() += " " + argument.text;
            continue;
        }
        out.back() +=
            " {" + std::to_string(argument.text.size()) + (literalPlus ? "+" : "") + "}\r\n";
        // With LITERAL+ the literal stays in the same piece, so the whole command is a single
        // write.
        if (literalPlus)
            out.back() += argument.text;
        else
            out.push_back(argument.text);
    }
    out.back() += "\r\n";
    return out;
}

std::string IMAPCommand::Text() const {
    std::string text;
    for (const std::string& piece : pieces(false))
        text += piece;
    return text;
}

std::string IMAPCommand::logText() const {
    std::string line = head();
    for (const Argument& argument : myArguments) {
        // A secret command masks every atom after the first, such as the arguments after
        // AUTHENTICATE's mechanism name. It also masks every literal and any quoted argument, so
        // LOGIN "u" "p" logs as two runs of asterisks.
        if (mySecret && argument.kind == Argument::Kind::Atom && &argument != &myArguments.front())
            line += " ********";
        else if (mySecret && argument.kind == Argument::Kind::Literal)
            line += " {********}";
        else if (mySecret && argument.text.starts_with('"'))
            line += " ********";
        else if (argument.kind == Argument::Kind::Literal)
            line += " {" + std::to_string(argument.text.size()) + "}";
        else
            line += " " + argument.text;
    }
    return line;
}
