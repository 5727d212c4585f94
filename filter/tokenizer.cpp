#include "filter/tokenizer.h"

#include "core/asciicase.h"
#include "core/exceptions.h"

#include <QByteArrayView>
#include <QString>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>

namespace {

// A comment count above this is reported as this plus one: enough to mark a message as stuffed
// with comments without counting all of them.
constexpr std::size_t kMaxCountedComments = 5000;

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

// Lower case as readers see it: valid UTF-8 folds every letter ("ÉTÉ" and "été" are one token);
// anything else (undecoded 8-bit text) folds only ASCII letters and keeps its bytes, so the
// high-bit share of its words stays what the sender sent.
[[nodiscard]] std::string lowerCased(std::string_view text) {
    const QByteArrayView bytes(text.data(), static_cast<qsizetype>(text.size()));
    if (std::none_of(text.begin(), text.end(), isHighByte) || !bytes.isValidUtf8())
        return OVAsciiCase::lowered(text);
    const QByteArray lower = QString::fromUtf8(bytes).toLower().toUtf8();
    return std::string(lower.constData(), static_cast<std::size_t>(lower.size()));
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
[[nodiscard]] std::size_t countMatches(const OVRegex& expression, std::string_view text,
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
// body's text, which nextMatch then runs one word per pull once the stack is empty.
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
    const bool oneAt = at != std::string_view::npos && word.find('@', at + 1) == std::string_view::npos;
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
        const std::string link = lowerCased(url);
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
