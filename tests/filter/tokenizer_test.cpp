/*
 * Tests the tokenizer that turns a message's subject, body, HTML, links and attachment names into
 * one stream of tokens for the Bayesian filter. A local FakeMessage logs which part accessor was
 * called, and tokensOf drains the stream up to its empty end marker. subjectTokens and bodyTokens
 * fill the other part with one short word and remove that word's token, so each case sees only its
 * own tokens. The cases check the order between phases, length and address rules for words, HTML
 * detection and counts, link parts and cuts, and that each part is read only once its phase
 * starts.
 */
#include "core/exceptions.h"
#include "filter/tokenizer.h"
#include "tests/support/fakemessage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Tokens = std::vector<std::string>;

// A message as the filters see it, with a record of what the tokenizer asked for and when.
struct FakeMessage : KestrixTest::FakeMessage {
    // Accessor names in the order they were called; mutable because every accessor is const.
    mutable std::vector<std::string> reads;

    std::string Subject() const override { return read("Subject", subject); }
    std::string BodyFilteredText() const override { return read("BodyFilteredText", plain); }
    std::string BodyHTML() const override { return read("BodyHTML", html); }
    std::vector<std::string> URLs() const override { return read("URLs", urls); }
    std::vector<std::string> Attachments() const override {
        return read("Attachments", attachments);
    }

    // Logs the accessor's name and returns the field by value.
    template <typename T> T read(const char* what, const T& value) const {
        reads.emplace_back(what);
        return value;
    }
};

// The whole stream up to its end marker. Bounded, so that a stream that never ends fails the
// test instead of hanging it.
Tokens tokensOf(const FakeMessage& message) {
    // The tokenizer gets a copy of the message, so the reads it logs land in the copy, not in the
    // caller's object.
    EmailTokenizer tokenizer(std::make_shared<FakeMessage>(message));
    Tokens tokens;
    // An empty token marks the end of the stream.
    for (std::string token = tokenizer.token(); !token.empty(); token = tokenizer.token()) {
        tokens.push_back(token);
        if (tokens.size() > 100000)
            break;
    }
    return tokens;
}

Tokens subjectTokens(const std::string& subject) {
    FakeMessage message;
    message.subject = subject;
    message.plain = "body";
    Tokens tokens = tokensOf(message);
    EXPECT_FALSE(tokens.empty());
    // The body word comes out after the subject's tokens; dropping it leaves only those.
    if (!tokens.empty() && tokens.back() == "body")
        tokens.pop_back();
    return tokens;
}

Tokens bodyTokens(const std::string& plain) {
    FakeMessage message;
    message.subject = "subject";
    message.plain = plain;
    Tokens tokens = tokensOf(message);
    EXPECT_FALSE(tokens.empty());
    // The subject word comes out first, as "subject: subject".
    if (!tokens.empty() && tokens.front() == "subject: subject")
        tokens.erase(tokens.begin());
    return tokens;
}

struct WordCase {
    std::string text;
    Tokens expected;
};

// Both empty markers come out, and once the stream has ended every further call returns the empty
// marker.
TEST(EmailTokenizer, EmptyMessageGivesBothEmptyMarkersAndThenEndsForGood) {
    EmailTokenizer tokenizer(std::make_shared<FakeMessage>());
    EXPECT_EQ(tokenizer.token(), "special: empty subject");
    EXPECT_EQ(tokenizer.token(), "special: empty body");
    EXPECT_EQ(tokenizer.token(), "");
    EXPECT_EQ(tokenizer.token(), "");
    EXPECT_EQ(tokenizer.token(), "");
}

TEST(EmailTokenizer, SubjectWordsComeOutBeforeItsPunctuation) {
    // Forty bytes is past the address limit, so this word becomes a skip token in the subject as
    // it does in the body.
    const std::string at40 = std::string(28, 'n') + "@example.org"; // 40 bytes
    ASSERT_EQ(at40.size(), 40u);
    const std::vector<WordCase> cases = {
        // Punctuation runs are pushed first; the stack turns the order round. The single blank
        // between the words is too short to be a token.
        {"Abcd Efghi!!!", {"subject: efghi", "subject: abcd", "subject: !!!"}},
        // "re" and ": " are too short; " --- " is a punctuation run of five bytes.
        {"Re: Cheap PILLS --- ", {"subject: pills", "subject: cheap", "subject:  --- "}},
        // Words too short to be tokens still count as found: no empty-subject marker.
        {"a", {}},
        {"ab", {}},
        {"", {"special: empty subject"}},
        {"john.smith@example.com",
         {"subject: email name: john.smith", "subject: email addr: example.com"}},
        {at40, {"subject: skip: n 40", "subject: 8bit%: 0"}},
        {"$19.99 100%", {"subject: 100%", "subject: $19.99"}},
    };
    for (const WordCase& c : cases)
        EXPECT_EQ(subjectTokens(c.text), c.expected) << "subject: " << c.text;
}

// A word of 12 bytes stays as it is. From 13 bytes on it becomes a skip token of its first byte
// and its length, plus the share of high bytes. The exception is an address of at most 39 bytes
// with a single "@" and a dot after it.
TEST(EmailTokenizer, LongWordsBecomeAddressesOrSummaries) {
    const std::string at39 = std::string(27, 'n') + "@example.org";
    const std::string at40 = "n" + at39;
    ASSERT_EQ(at39.size(), 39u);
    const std::vector<WordCase> cases = {
        {"abcdefghijkl", {"abcdefghijkl"}},
        {"abcdefghijklm", {"skip: a 13", "8bit%: 0"}},
        {"someone@example.org", {"email name: someone", "email addr: example.org"}},
        {at39, {"email name: " + at39.substr(0, 27), "email addr: example.org"}},
        {at40, {"skip: n 40", "8bit%: 0"}},
        {"two@signs@example.org", {"skip: t 21", "8bit%: 0"}},
        {"nodots@anywhere", {"skip: n 15", "8bit%: 0"}},
        // Seven two-byte letters: every byte is a high byte; the skip token keeps the first
        // byte alone.
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
         {"skip: \xc3 14", "8bit%: 100"}},
        // 1 high byte in 40: 2.5 % rounds up to 3.
        {std::string(39, 'x') + "\xff", {"skip: x 40", "8bit%: 3"}},
        // Upper case folds, also beyond ASCII and in four-byte characters; bytes that are not
        // UTF-8 stay as they are.
        {"H\xc3\x89LLO WORLD", {"h\xc3\xa9llo", "world"}},
        {"CAF\xc3\x89-\xc9T\xc3\x89", {"caf\xc3\xa9-\xc9t\xc3\xa9"}},
        {"AB\xf0\x90\x90\x80", {"ab\xf0\x90\x90\xa8"}},
        {"\xc3\x89\xed\xa0\x80", {"\xc3\xa9\xed\xa0\x80"}}, // a surrogate is not UTF-8
    };
    for (const WordCase& c : cases)
        EXPECT_EQ(bodyTokens(c.text), c.expected) << "body: " << c.text;
}

// Spaces, CR, LF, tab and vertical tab all separate words. Three bytes make a token but two do
// not, and punctuation stays on its word.
TEST(EmailTokenizer, PlainBodyWordsComeOutInTextOrder) {
    EXPECT_EQ(bodyTokens("  Buy   cheap\r\n\tpills\x0b now! ok"),
              (Tokens{"buy", "cheap", "pills", "now!"}));
    EXPECT_EQ(bodyTokens("a b c"), Tokens{});
}

// A tag in the plain part marks the message as HTML. Its tags are dropped with nothing in their
// place, which joins Hello and World, and the HTML part is not tokenized.
TEST(EmailTokenizer, PlainBodyWithHtmlMarkersIsTreatedAsHtml) {
    FakeMessage message;
    message.plain = "Hello<BR>World again";
    message.html = "<p>ignored part</p>";
    EXPECT_EQ(tokensOf(message), (Tokens{"special: empty subject", "special: contains_html",
                                         "special: badly formed HTML", "helloworld", "again"}));

    message.html.clear();
    const Tokens tagged = {"special: empty subject", "special: contains_html",
                           "special: badly formed HTML", "first", "second"};
    const std::vector<WordCase> cases = {
        {"first <html> second", tagged},
        {"first <br/> second", tagged},
        {"first &nbsp; second",
         {"special: empty subject", "special: contains_html", "special: contains &nbsp;",
          "special: badly formed HTML", "first", "second"}},
        // Without a marker, tags in plain text are words like any other.
        {"first <b>two</b>", {"special: empty subject", "first", "<b>two</b>"}},
    };
    for (const WordCase& c : cases) {
        message.plain = c.text;
        EXPECT_EQ(tokensOf(message), c.expected) << c.text;
    }
}

// Only the HTML part is set: &nbsp; gives its own marker and keeps a and b apart, and neither is
// long enough to be a token. No empty-body marker follows.
TEST(EmailTokenizer, NbspJoinsNothingAndTooShortWordsGiveNoToken) {
    FakeMessage message;
    message.html = "a&nbsp;b";
    EXPECT_EQ(tokensOf(message), (Tokens{"special: empty subject", "special: contains_html",
                                         "special: contains &nbsp;"}));
}

// Comments (one of them across a line break), links and images are counted before any word comes
// out. The image inside the link counts both as a linked image and as an image. A lone "<" stays
// as text, and removing the b tags joins five and six.
TEST(EmailTokenizer, HtmlCountsComeBeforeTheStrippedWords) {
    FakeMessage message;
    message.plain = "Plain part ";
    message.html = "<HTML><a href=\"x\"><img src=\"y\"></a> <!-- one --> <img src=\"z\">"
                   "<!--two\n--> three < four <b>five</b>six</html>";
    EXPECT_EQ(tokensOf(message),
              (Tokens{"special: empty subject", "special: contains_html",
                      "special: html comments: 2", "html linked imgs: 1", "html links: 1",
                      "html imgs: 2", "plain", "part", "three", "four", "fivesix"}));
}

TEST(EmailTokenizer, CommentCountStopsAbove5000) {
    FakeMessage message;
    for (int i = 0; i < 6000; ++i)
        message.html += "<!-- -->";
    // With six thousand comments the count reads 5001, because counting stops once it passes 5000.
    const Tokens tokens = tokensOf(message);
    EXPECT_EQ(tokens, (Tokens{"special: empty subject", "special: contains_html",
                              "special: html comments: 5001"}));
}

TEST(EmailTokenizer, LinksGiveTheirPartsAndACount) {
    FakeMessage message;
    message.urls = {"HTTP://www.Example.com/a/b/File.html?X=1&y=2"};
    EXPECT_EQ(tokensOf(message),
              (Tokens{"special: empty subject", "url count: 1", "url args: x=1&y=2",
                      "url filename: file.html", "url path: a/b", "url domain: example.com",
                      "url machine: www.example.com", "special: empty body"}));

    // Only "http://" links give the first four parts; arguments need only a "/" before "?".
    // Parts of a later link come out first.
    message.urls = {"http://example.com/", "https://secure.example.com/login?id=7"};
    // The https link gives only its arguments; the http link ending in "/" gives an empty file
    // name and no path.
    EXPECT_EQ(tokensOf(message), (Tokens{"special: empty subject", "url count: 2", "url args: id=7",
                                         "url filename: ", "url domain: example.com",
                                         "url machine: example.com", "special: empty body"}));
}

TEST(EmailTokenizer, HugeLinksAreCutBeforeTheirPartsAreMatched) {
    // Without the cut, matching a link of this size takes minutes.
    FakeMessage message;
    message.urls = {"http://" + std::string(200000, 'x')};
    // 200000 bytes with no "/" give no parts at all.
    EXPECT_EQ(tokensOf(message),
              (Tokens{"special: empty subject", "url count: 1", "special: empty body"}));

    const std::string head = "http://www.example.com/";
    message.urls = {head + std::string(200000, 'x') + "?id=1"};
    // The link is cut to 2048 bytes, so the file name is what is left after the 23-byte head, 2025
    // bytes. "?id=1" falls off, so no arguments come out.
    EXPECT_EQ(tokensOf(message), (Tokens{"special: empty subject", "url count: 1",
                                         "url filename: " + std::string(2048 - head.size(), 'x'),
                                         "url domain: example.com", "url machine: www.example.com",
                                         "special: empty body"}));
}

// Attachment names come last in reverse order, with case and spaces kept, and the empty name gives
// no token.
TEST(EmailTokenizer, AttachmentNamesComeLastUnchanged) {
    FakeMessage message;
    message.subject = "Invoice";
    message.plain = "see attached";
    message.attachments = {"Invoice 2024.PDF", "", "a-very-long-attachment-name-indeed.exe"};
    EXPECT_EQ(tokensOf(message), (Tokens{"subject: invoice", "see", "attached",
                                         "attachment: a-very-long-attachment-name-indeed.exe",
                                         "attachment: Invoice 2024.PDF"}));
}

// Nothing is read on construction. The subject is read with the first token, and the body, HTML
// and links together when the body phase starts. Attachments are read only after the last word.
TEST(EmailTokenizer, ReadsEachPartOnlyWhenItsPhaseBegins) {
    auto message = std::make_shared<FakeMessage>();
    message->subject = "hello there";
    message->plain = "first second third";
    message->attachments = {"file.txt"};
    EmailTokenizer tokenizer(message);
    EXPECT_TRUE(message->reads.empty());
    EXPECT_EQ(tokenizer.token(), "subject: there");
    EXPECT_EQ(message->reads, Tokens{"Subject"});
    EXPECT_EQ(tokenizer.token(), "subject: hello");
    EXPECT_EQ(tokenizer.token(), "first");
    EXPECT_EQ(message->reads, (Tokens{"Subject", "BodyFilteredText", "BodyHTML", "URLs"}));
    EXPECT_EQ(tokenizer.token(), "second");
    EXPECT_EQ(tokenizer.token(), "third");
    EXPECT_EQ(tokenizer.token(), "attachment: file.txt");
    EXPECT_EQ(message->reads.back(), "Attachments");
    EXPECT_EQ(tokenizer.token(), "");
}

// A null message throws at construction.
TEST(EmailTokenizer, RefusesAMissingMessage) {
    EXPECT_THROW(EmailTokenizer(nullptr), OVNilObjectError);
}

} // namespace
