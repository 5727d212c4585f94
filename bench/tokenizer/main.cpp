// Tokenizer throughput: pulls every token of a set of messages and prints MB/s and messages/s.
//
//   bench_tokenizer [--repeat N] [folder]
//   bench_tokenizer --worst
//
// Without a folder it tokenizes synthetic messages (plain, HTML, plain with HTML markers, links,
// long words, 8-bit text). With a folder it reads every file below it as one RFC 822 message,
// crudely: the "Subject" header, the body after the first blank line (as HTML when it holds
// "<html", else as plain text), links and attachment names found by pattern. MIME decoding is
// not done here; it belongs to the e-mail store.
// --worst times hostile shapes of 4 MB each (unclosed tags and comments, endless links, runs
// without a blank), to show that no input makes the work grow much faster than its size.
#include "core/asciicase.h"
#include "core/regex.h"
#include "filter/tokenizer.h"
#include "tests/support/fakemessage.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Adds only a size measure to the fake message: bytes() counts the subject, plain and HTML text,
// but not URLs or attachment names, so MB/s reflects text alone.
struct BenchMessage : KestrixTest::FakeMessage {
    [[nodiscard]] std::size_t bytes() const { return subject.size() + plain.size() + html.size(); }
};
using Messages = std::vector<std::shared_ptr<const BenchMessage>>;

// Deterministic synthetic mail: the same seed gives the same set on every run.
class Synthesizer {
public:
    // index % 4 picks the kind: 0 is plain only, 1 HTML only, 2 plain text wrapped in HTML
    // markers, and 3 both plain and HTML with the same paragraphs. Every draw comes from the one
    // generator, so a message depends on how many messages came before it, not only on its index.
    std::shared_ptr<const BenchMessage> message(int index) {
        auto message = std::make_shared<BenchMessage>();
        // Two to nine words, and about one subject in four (pick(4) == 0) ends in " !!!".
        message->subject = words(2 + pick(8)) + (pick(4) == 0 ? " !!!" : "");
        const int kind = index % 4;
        std::string text = paragraphs(4 + pick(40));
        if (kind == 0 || kind == 3)
            message->plain = text;
        if (kind == 1 || kind == 3)
            message->html =
                "<html><body><!-- x --><p>" + text +
                "</p><a href=\"http://x.example.com/\"><img src=\"y.gif\"></a></body></html>";
        if (kind == 2)
            message->plain = "<br>" + text + "&nbsp;";
        // Zero to three URLs; i counts down, so a draw of 3 gives file3, file2 and file1 in that
        // order.
        for (int i = pick(4); i > 0; --i)
            message->urls.push_back("http://www" + std::to_string(pick(50)) +
                                    ".example.com/path/to/file" + std::to_string(i) +
                                    ".html?id=" + std::to_string(pick(100000)));
        // About one message in five carries an attachment name.
        if (pick(5) == 0)
            message->attachments.push_back("Document" + std::to_string(index) + ".pdf");
        return message;
    }

private:
    // Returns a value in [0, below); below must be at least 1, which every caller here meets with
    // positive constants or the size of the non-empty word list.
    int pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(myRandom); }

    std::string word() { return myWords[pick(static_cast<int>(myWords.size()))]; }

    std::string words(int count) {
        std::string out;
        for (int i = 0; i < count; ++i)
            out += (i ? " " : "") + word();
        return out;
    }

    std::string paragraphs(int count) {
        std::string out;
        for (int i = 0; i < count; ++i)
            out += words(10 + pick(30)) + ".\r\n\r\n";
        return out;
    }

    // A fixed seed makes every run produce the same messages, so timings from different runs
    // compare the same input.
    std::mt19937 myRandom{20240517};
    // Short and long words, an address, prices, upper case and UTF-8 letters.
    const std::vector<std::string> myWords = [] {
        std::istringstream in("the offer Viagra meeting tomorrow unsubscribe a of FREE click here "
                              "international caf\xc3\xa9 M\xc3\xbcnchen someone@example.org "
                              "$19.99 100% transaction-reference-0123456789abcdef to you");
        // The pair of stream iterators yields one word for each run of non-blank characters, until
        // the string ends.
        return std::vector<std::string>(std::istream_iterator<std::string>(in),
                                        std::istream_iterator<std::string>());
    }();
};

Messages syntheticMessages(int count) {
    Synthesizer synthesizer;
    Messages messages;
    for (int i = 0; i < count; ++i)
        messages.push_back(synthesizer.message(i));
    return messages;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Binary mode keeps CRLF pairs intact, so that parsedMessage can find "\r\n\r\n".
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> allMatches(const OVRegex& expression, const std::string& text, int group) {
    std::vector<std::string> out;
    OVRegexMatch match;
    // Each search starts where the previous match ended, so the matches collected never overlap.
    for (std::size_t at = 0; expression.search(text, at, match); at = match.end())
        out.emplace_back(match.group(group));
    return out;
}

std::shared_ptr<const BenchMessage> parsedMessage(const std::string& source) {
    static const OVRegex subject(R"(^subject:[ \t]*([^\r\n]*))",
                                 OVRegex::Caseless | OVRegex::Multiline);
    static const OVRegex link(R"(([\w]+)://([^<>"\s]*)([\w#?&=]))");
    static const OVRegex attachment(R"(filename="?([^"\r\n;]+))", OVRegex::Caseless);
    auto message = std::make_shared<BenchMessage>();
    // Example: in "Subject: hi\r\n\r\nbody", split is 11 and gap is 4, so the body starts at 15
    // with "body"; with no blank line of either kind, the whole source becomes headers and the
    // body is empty.
    std::size_t split = source.find("\r\n\r\n");
    std::size_t gap = 4;
    if (split == std::string::npos) {
        split = source.find("\n\n");
        gap = 2;
    }
    const std::string headers = source.substr(0, split);
    const std::string body =
        split == std::string::npos ? std::string() : source.substr(split + gap);
    // Multiline lets ^ match at the start of each header line, and Caseless accepts "Subject:" in
    // any case; group 1 is the rest of the line after the leading blanks.
    if (const auto found = subject.search(headers))
        message->subject = found->group(1);
    (OVAsciiCase::find(body, "<html") != std::string::npos ? message->html : message->plain) = body;
    // Links and attachment names are searched for across the whole source, headers included; a
    // link keeps its whole match (group 0), an attachment only the name in group 1.
    message->urls = allMatches(link, source, 0);
    message->attachments = allMatches(attachment, source, 1);
    return message;
}

Messages folderMessages(const std::filesystem::path& folder) {
    Messages messages;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            messages.push_back(parsedMessage(readFile(entry.path())));
    }
    return messages;
}

// part is a pointer to the text member to fill; unit is appended until the text reaches at least
// size, so it can overshoot by less than one unit: "<3 " aimed at 4000000 ends at 4000002 bytes.
std::shared_ptr<const BenchMessage> repeated(std::string BenchMessage::*part,
                                             const std::string& unit, std::size_t size) {
    auto message = std::make_shared<BenchMessage>();
    std::string& text = (*message).*part;
    while (text.size() < size)
        text += unit;
    return message;
}

void timeWorstCases() {
    constexpr std::size_t kSize = 4000000;
    auto link = std::make_shared<BenchMessage>();
    link->urls = {"http://" + std::string(kSize, 'x')};
    const std::pair<const char*, std::shared_ptr<const BenchMessage>> cases[] = {
        {"html \"<3 \" without \">\"", repeated(&BenchMessage::html, "<3 ", kSize)},
        {"html \"<<<<\"", repeated(&BenchMessage::html, "<<<<", kSize)},
        {"html unclosed comments", repeated(&BenchMessage::html, "<!-- >", kSize)},
        {"html \"<a \" without \"<img \"", repeated(&BenchMessage::html, "<a ", kSize)},
        {"plain without a blank", repeated(&BenchMessage::plain, "x", kSize)},
        {"subject of punctuation", repeated(&BenchMessage::subject, "!", kSize)},
        {"link without a slash", link},
    };
    for (const auto& [name, message] : cases) {
        // The clock starts before the tokenizer is constructed, so setup cost is included in each
        // case's time.
        const auto start = std::chrono::steady_clock::now();
        EmailTokenizer tokenizer(message);
        std::size_t tokens = 0;
        // An empty token marks the end of the stream; every caller here drains the tokenizer this
        // way.
        while (!tokenizer.token().empty())
            ++tokens;
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        std::printf("%-36s %zu tokens in %.3f s\n", name, tokens, elapsed.count());
    }
}

struct Totals {
    std::size_t messages = 0;
    std::size_t bytes = 0;
    std::size_t tokens = 0;
};

// Every round tokenizes each message again and adds its bytes again, so --repeat 3 over 2000
// synthetic messages counts 6000 messages.
Totals tokenizeAll(const Messages& messages, int repeat) {
    Totals totals;
    for (int round = 0; round < repeat; ++round) {
        for (const auto& message : messages) {
            EmailTokenizer tokenizer(message);
            while (!tokenizer.token().empty())
                ++totals.tokens;
            totals.bytes += message->bytes();
            ++totals.messages;
        }
    }
    return totals;
}

} // namespace

int main(int argc, char** argv) {
    int repeat = 1;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // --worst in any position runs only the hostile cases and exits, ignoring every other
        // argument.
        if (argument == "--worst") {
            timeWorstCases();
            return 0;
        }
        if (argument == "--repeat" && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else
            folder = argument;
    }
    // Messages are built before the clock starts, so reading files or synthesizing text is not
    // part of the timing.
    const Messages messages = folder.empty() ? syntheticMessages(2000) : folderMessages(folder);
    const auto start = std::chrono::steady_clock::now();
    const Totals totals = tokenizeAll(messages, repeat);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double seconds = elapsed.count();
    // Megabytes here are decimal: 1e6 bytes each.
    const double megabytes = static_cast<double>(totals.bytes) / 1e6;
    std::printf("%zu messages, %.1f MB, %zu tokens in %.3f s\n", totals.messages, megabytes,
                totals.tokens, seconds);
    std::printf("%.1f MB/s, %.0f messages/s, %.0f tokens/s\n", megabytes / seconds,
                static_cast<double>(totals.messages) / seconds,
                static_cast<double>(totals.tokens) / seconds);
    return 0;
}
