// Retrieval layer: one IMAP response and how its lines are read into it. A line that begins with
// "*" is untagged, with "+" a continuation, with anything else the tag of a command's end. The
// list of an untagged response becomes a dictionary (GrokList): "* 1 FETCH (UID 101 FLAGS
// (\Seen) RFC822.SIZE 2040)" gives Number 1, Command "FETCH" and UID = 101, FLAGS = \Seen,
// RFC822.SIZE = 2040. A line that ends in a literal announcement {n} leaves the response
// incomplete: the next n bytes become the value of the key before it, then the rest of the line
// follows, which may announce another literal.
#pragma once

#include "retrieval/imaptokenizer.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

// Keys compare without regard to case.
struct IMAPKeyLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

class IMAPResponse {
public:
    bool Untagged = false;
    bool Continuation = false;
    std::string Tag;
    std::int64_t Number = -1; // none
    std::string Command;      // upper case
    std::string Text;
    std::map<std::string, std::string, IMAPKeyLess> data;
    std::size_t Length = 0; // bytes of the literal awaited
    bool incomplete = false;
    std::string pendingKey;
    bool Trailing = false;

    // Reads a line (without its line end): the first line of the response, or, when Trailing,
    // the rest of a line after a literal. Raises OVIMAPProtocolError for a line that breaks a
    // rule or a bound.
    void Parse(std::string_view line);
    // The Length bytes of the literal announced.
    void addLiteral(std::string bytes);

    [[nodiscard]] bool Unsuccessful() const { return Command == "NO" || Command == "BAD"; }
    [[nodiscard]] bool Complete() const { return !incomplete; }
    [[nodiscard]] std::string Data(const std::string& key) const;
    [[nodiscard]] bool has(const std::string& key) const { return data.contains(key); }

private:
    void parseFirstLine(std::string_view line);
    // Reads the tokens into data; answers the key left without a value at the end.
    std::string GrokList(const std::vector<std::string>& tokens, std::size_t depth);
    void announceLiteral(std::string_view& line);
};
