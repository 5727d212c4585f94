#include "filter/tokenizer.h"

#include "core/asciicase.h"
#include "core/exceptions.h"

#include <QChar>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>

namespace {

// A comment count above this is reported as this plus one: enough to mark a message as stuffed
// with comments without counting all of them.
constexpr std::size_t kMaxCountedComments = 5000;

// The link expressions backtrack: their work grows with the square of a link's length when a
// link has no "/" after its host. Real links are far shorter than this; a longer one (only ever
// seen in hostile mail) is cut here, so one message cannot stall the filter. Only the parts of
// such a link that lie beyond the cut differ from what the whole link would give.
constexpr std::size_t kMaxLinkLength = 2048;

[[nodiscard]] std::string joined(std::initializer_list<std::string_view> pieces) {
    std::size_t size = 0;
    for (const std::string_view piece : pieces)
        size += piece.size();
    std::string out;
    out.reserve(size);
    for (const std::string_view piece : pieces)
        out += piece;
    return out;
}

[[nodiscard]] bool isHighByte(char c) noexcept {
    return static_cast<unsigned char>(c) > 127;
}

// The length of the well-formed UTF-8 character that starts at text[at] (its value in
// `character`), or 0 when the bytes there are not one (overlong forms and surrogates included).
[[nodiscard]] std::size_t utf8Character(std::string_view text, std::size_t at,
                                        char32_t& character) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf; // the range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    }
    if (length == 0 || at + length > text.size() || byte(1) < low || byte(1) > high)
        return 0;
    character = lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80)
            return 0;
        character = (character << 6) | (byte(i) & 0x3f);
    }
    return length;
}

void appendUtf8(std::string& out, char32_t character) {
    const auto put = [&](unsigned value) { out.push_back(static_cast<char>(value)); };
    if (character < 0x80) {
        put(character);
    } else if (character < 0x800) {
        put(0xc0 | (character >> 6));
        put(0x80 | (character & 0x3f));
    } else if (character < 0x10000) {
        put(0xe0 | (character >> 12));
        put(0x80 | ((character >> 6) & 0x3f));
        put(0x80 | (character & 0x3f));
    } else {
        put(0xf0 | (character >> 18));
        put(0x80 | ((character >> 12) & 0x3f));
        put(0x80 | ((character >> 6) & 0x3f));
        put(0x80 | (character & 0x3f));
    }
}

// Lower case as readers see it: every well-formed UTF-8 letter folds ("ÉTÉ" and "été" are one
// token); bytes that are not UTF-8 (undecoded 8-bit text) are kept as sent, so the high-bit
// share of their words stays what the sender sent.
[[nodiscard]] std::string lowerCased(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        char32_t character = 0;
        const std::size_t length = isHighByte(text[at]) ? utf8Character(text, at, character) : 0;
        if (length == 0) {
            out.push_back(OVAsciiCase::lower(text[at++]));
            continue;
        }
        const char32_t lower = QChar::toLower(character);
        if (lower == character)
            out.append(text.substr(at, length));
        else
            appendUtf8(out, lower);
        at += length;
    }
    return out;
}

// Occurrences of a literal; each search starts one byte after the previous hit, so overlapping
// occurrences count.
[[nodiscard]] std::size_t countOccurrences(std::string_view text, std::string_view literal) {
    std::size_t count = 0;
    for (std::size_t at = text.find(literal); at != std::string_view::npos;
         at = text.find(literal, at + 1))
        ++count;
    return count;
}

// Successive matches from the start, each search continuing where the previous match ended;
// stops once `limit` matches were found. Patterns counted here never match the empty string.
[[nodiscard]] std::size_t
countMatches(const OVRegex& expression, std::string_view text,
             std::size_t limit = std::numeric_limits<std::size_t>::max()) {
    std::size_t count = 0;
    OVRegexMatch match;
    for (std::size_t offset = 0; count < limit && expression.search(text, offset, match);
         offset = match.end())
        ++count;
    return count;
}

[[nodiscard]] std::string replacedNbsp(std::string_view text) {
    constexpr std::string_view nbsp = "&nbsp;";
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(nbsp); at != std::string_view::npos;
         at = text.find(nbsp, from)) {
        out.append(text.substr(from, at - from)).push_back(' ');
        from = at + nbsp.size();
    }
    out.append(text.substr(from));
    return out;
}

// The five parts of a link, each the first group of its expression. Only links that begin with
// "http://" yield the first four; the arguments need only a "/" before a "?".
struct UrlPart {
    OVRegex expression;
    std::string_view prefix;
};

[[nodiscard]] const std::array<UrlPart, 5>& urlParts() {
    static const std::array<UrlPart, 5> parts{{
        {OVRegex(R"(http://([^/]*)/)"), "url machine: "},
        {OVRegex(R"(http://.*?([^\./]*\.[^\./]*)/)"), "url domain: "},
        {OVRegex(R"(http://[^/]*/(.*)/[^/]*)"), "url path: "},
        {OVRegex(R"(http://[^/]*.*/([^/?]*)(\?.*)?$)"), "url filename: "},
        {OVRegex(R"(.*/[^?]*\?(.*))"), "url args: "},
    }};
    return parts;
}

} // namespace

EmailTokenizer::EmailTokenizer(std::shared_ptr<const MessageText> message)
    : myMessage(std::move(message)) {
    if (!myMessage)
        throw OVNilObjectError("EmailTokenizer: no message to tokenize");
}

std::string EmailTokenizer::token() {
    for (;;) {
        if (!myReadyTokens.empty())
            return pop();
        switch (myPhase) {
        case Phase::NotStarted:
            setupSubject();
            break;
        case Phase::Subject:
            // setupSubject ran both subject searches to their end: nothing is left to match.
            setupBody();
            break;
        case Phase::Body:
            if (std::string word = nextMatch(); !word.empty())
                return word;
            setupAttachments();
            break;
        case Phase::Attachments:
            return {};
        }
    }
}

// Counts become tokens only when something was found.
void EmailTokenizer::pushCount(std::string_view prefix, std::size_t count) {
    if (count > 0)
        push(joined({prefix, std::to_string(count)}));
}

std::string EmailTokenizer::pop() {
    std::string token = std::move(myReadyTokens.back());
    myReadyTokens.pop_back();
    return token;
}

// Runs of punctuation are pushed before the words, so the words come out first. A subject that
// matches neither search (empty) is marked; one whose only words are too short to be tokens is
// not, because it did match.
void EmailTokenizer::setupSubject() {
    static const OVRegex punctuation(R"((\W+))", OVRegex::DotAll);
    static const OVRegex words(R"(([\w\x80-\xff$.%@]+))", OVRegex::DotAll);
    myPhase = Phase::Subject;
    myPrefix = "subject: ";
    const std::string subject = lowerCased(myMessage->Subject());
    bool found = false;
    for (const OVRegex* expression : {&punctuation, &words}) {
        for (std::size_t offset = 0; expression->search(subject, offset, myMatch);
             offset = myMatch.end()) {
            found = true;
            tokenizeWord(myMatch.group(1));
        }
    }
    if (!found)
        push("special: empty subject");
}

// Prepares the body's HTML, emptiness and link tokens on the stack and the word split of the
// body's text, which nextMatch then runs one word per pull once the stack is empty. Not even the
// first word is split here: every prepared token comes out before the first word, so a
// consumer that stops after a fixed number of tokens always has the message's features.
void EmailTokenizer::setupBody() {
    static const OVRegex htmlMarkers("<html>|<br/?>|&nbsp;");
    myPhase = Phase::Body;
    myPrefix.clear();
    std::string text = lowerCased(myMessage->BodyFilteredText());
    std::string html = lowerCased(myMessage->BodyHTML());
    if (htmlMarkers.matches(text)) {
        // HTML sent as plain text: the plain text is the HTML, and a separate HTML part is
        // ignored.
        push("special: badly formed HTML");
        html = std::move(text);
        text.clear();
    }
    if (!html.empty()) {
        tokenizeTags(html);
        text += stripHTMLTags(html);
        push("special: contains_html");
    } else if (text.empty()) {
        push("special: empty body");
    }
    tokenizeUrls();
    myWords = std::move(text);
    myWordOffset = 0;
}

void EmailTokenizer::setupAttachments() {
    myPhase = Phase::Attachments;
    myPrefix = "attachment: ";
    myWords = std::string();
    // Names are kept as written: their case and length say something about the sender.
    for (const std::string& name : myMessage->Attachments()) {
        if (!name.empty())
            push(joined({myPrefix, name}));
    }
}

std::string EmailTokenizer::nextMatch() {
    static const OVRegex words(R"(\s?(\S+)\s?)", OVRegex::DotAll);
    while (words.search(myWords, myWordOffset, myMatch)) {
        myWordOffset = myMatch.end();
        tokenizeWord(myMatch.group(1));
        if (!myReadyTokens.empty())
            return pop();
    }
    myWordOffset = myWords.size();
    return {};
}

// Words of 3 to 12 bytes are tokens as they stand; shorter ones are noise. A longer word becomes
// an address's two halves when it looks like one address, else a summary of its first byte,
// length and share of high-bit bytes. The tokens of one word come out in the reverse of the
// order pushed here.
void EmailTokenizer::tokenizeWord(std::string_view word) {
    const std::size_t length = word.size();
    if (length < 3)
        return;
    if (length <= 12) {
        push(joined({myPrefix, word}));
        return;
    }
    const std::size_t at = word.find('@');
    const bool oneAt =
        at != std::string_view::npos && word.find('@', at + 1) == std::string_view::npos;
    if (length < 40 && oneAt && word.find('.') != std::string_view::npos) {
        push(joined({myPrefix, "email addr: ", word.substr(at + 1)}));
        push(joined({myPrefix, "email name: ", word.substr(0, at)}));
        return;
    }
    const auto high = static_cast<std::size_t>(std::count_if(word.begin(), word.end(), isHighByte));
    // The nearest whole percent, halves rounded up.
    const std::size_t percent = (200 * high + length) / (2 * length);
    push(joined({myPrefix, "8bit%: ", std::to_string(percent)}));
    push(joined({myPrefix, "skip: ", word.substr(0, 1), " ", std::to_string(length)}));
}

// Link parts are not words: they carry their own prefixes, ignore the phase's prefix and are
// neither length-limited nor split.
void EmailTokenizer::tokenizeUrls() {
    const std::vector<std::string> urls = myMessage->URLs();
    OVRegexMatch match;
    for (const std::string& url : urls) {
        const std::string link = lowerCased(std::string_view(url).substr(0, kMaxLinkLength));
        for (const UrlPart& part : urlParts()) {
            if (part.expression.search(link, 0, match))
                push(joined({part.prefix, match.group(1)}));
        }
    }
    if (!urls.empty())
        push("url count: " + std::to_string(urls.size()));
}

void EmailTokenizer::tokenizeTags(std::string_view html) {
    static const OVRegex linkedImages("<a [^<]*<img ");
    pushCount("html imgs: ", countOccurrences(html, "<img "));
    pushCount("html links: ", countOccurrences(html, "<a "));
    pushCount("html linked imgs: ", countMatches(linkedImages, html));
}

// Comments are counted here and removed with the other tags. A "<" followed by a blank is not a
// tag ("a < b" stays).
std::string EmailTokenizer::stripHTMLTags(std::string_view html) {
    static const OVRegex comments("<!--.*?-->", OVRegex::DotAll | OVRegex::Caseless);
    static const OVRegex tags("<[/]?[^ ][^>]*>",
                              OVRegex::DotAll | OVRegex::Caseless | OVRegex::Ungreedy);
    pushCount("special: html comments: ", countMatches(comments, html, kMaxCountedComments + 1));
    std::string stripped = tags.replaceAll(html, "");
    if (stripped.find("&nbsp;") == std::string::npos)
        return stripped;
    push("special: contains &nbsp;");
    return replacedNbsp(stripped);
}
