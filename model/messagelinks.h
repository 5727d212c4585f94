// Model layer: the links and domain names found in a message, which the tokenizer, the rule
// filters and the remote DNS filter read. Both are sets in the order of discovery; entries
// compare without regard to case, and the first spelling found is kept.
//
// The text is searched with byte-mode expressions ("\w" is ASCII). Every search is linear in
// the size of the message, however it is built (see messagelinks.cpp).
#pragma once

#include "core/asciicase.h"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

class MessageTextSet {
public:
    // Adds text unless an entry equal to it without regard to case is present.
    void add(std::string_view text);
    [[nodiscard]] int Count() const noexcept { return static_cast<int>(myValues.size()); }
    // Raises OVKeyNotFoundError for an index outside 0 ..< Count.
    [[nodiscard]] const std::string& Value(int index) const;
    [[nodiscard]] bool contains(std::string_view text) const;
    [[nodiscard]] const std::vector<std::string>& values() const noexcept { return myValues; }
    [[nodiscard]] std::string join(std::string_view separator) const;

private:
    std::vector<std::string> myValues;
    std::unordered_set<std::string, OVAsciiCase::Hash, OVAsciiCase::Equal> myIndex;
};

class MessageURLs : public MessageTextSet {
public:
    // What is taken for a link: a scheme, "://", and the rest up to a blank, a quote or an
    // angle bracket, ending in a word character or one of "#?&=".
    static constexpr std::string_view kPattern = R"(([\w]+)://([^<>"\s]*)([\w#?\&=]))";

    MessageURLs() = default;
    // The links of the raw message text, then those of its decoded plain text; each link is
    // added as written and, when different, decoded.
    MessageURLs(std::string_view rfc822, std::string_view filteredText);

    // The link trimmed, with every "%" escape and then every "=" escape turned into its byte,
    // taking the byte values in ascending order (so "%2541" becomes "%41", then "A").
    [[nodiscard]] static std::string Decode(std::string_view url);

private:
    void addLinksOf(std::string_view text);
};

class MessageDomains : public MessageTextSet {
public:
    // A name of at least four letters, digits or dashes before a well-known top-level domain
    // or a two-part ending such as "co.uk".
    static constexpr std::string_view kPattern =
        R"([-\w]{4,}\.((biz|com|net|org)|(ws|us|info|aero|coop|name)|(\w{2,3}\.\w{2,3})))";

    MessageDomains() = default;
    // The domains of each link, then of the raw message text, then of its decoded plain text.
    MessageDomains(const MessageURLs& urls, std::string_view rfc822, std::string_view filteredText);

private:
    void addDomainsOf(std::string_view text);
};
