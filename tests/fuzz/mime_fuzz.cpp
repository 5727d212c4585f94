// Raw bytes as a stored message: the header operations, the MIME parse and every content
// operation, link and domain extraction. For short inputs the linear scans are also checked
// against the plain expressions they stand for, so the fuzzer hunts for differences as well as
// crashes.
#include "core/regex.h"
#include "model/messageheaders.h"
#include "model/messagelinks.h"
#include "model/mimemessage.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Only inputs of at most this many bytes are also compared against the plain expressions.
constexpr std::size_t kCheckedSize = 512;

// Collects the matches left to right, each search resuming at the end of the previous match; at
// may equal the text's size, so a match at the very end is still tried.
std::vector<std::string> plainMatches(const OVRegex& expression, std::string_view text) {
    std::vector<std::string> out;
    OVRegexMatch match;
    for (std::size_t at = 0; at <= text.size() && expression.search(text, at, match);)
        out.emplace_back(match.group()), at = match.end();
    return out;
}

// The expected URL set takes each URL match both as found and decoded. The domain set takes each
// domain match. The tag expression removes every tag. Any difference from MessageURLs,
// MessageDomains or stripHTMLTags aborts, so the fuzzer records the input.
void checkAgainstExpressions(std::string_view text) {
    static const OVRegex urls{std::string(MessageURLs::kPattern)};
    static const OVRegex domains{std::string(MessageDomains::kPattern)};
    static const OVRegex tags("<[/]?[^ ][^>]*>",
                              OVRegex::Caseless | OVRegex::Ungreedy | OVRegex::DotAll);
    MessageTextSet expectedURLs;
    for (const std::string& url : plainMatches(urls, text)) {
        expectedURLs.add(url);
        expectedURLs.add(MessageURLs::Decode(url));
    }
    MessageTextSet expectedDomains;
    for (const std::string& domain : plainMatches(domains, text))
        expectedDomains.add(domain);
    if (MessageURLs(text, "").values() != expectedURLs.values() ||
        MessageDomains(MessageURLs(), text, "").values() != expectedDomains.values() ||
        stripHTMLTags(text) != tags.replaceAll(text, ""))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto source = MessageHeaders::splitMessageSource(bytes);
    for (const char* name : {"Subject", "From", "Content-Type"})
        (void)MessageHeaders::unfoldHeaderField(name, source.headers);
    // The remainders of size choose the XHeaders flags and the Preview count, so inputs of
    // different lengths exercise different options.
    const std::string xheaders = MessageHeaders::XHeaders(bytes, size % 2, size % 3 == 0);
    (void)MessageHeaders::Preview(source.headers, source.body, static_cast<int>(size % 7),
                                  xheaders);

    // The headers and body are moved into the message, so source must not be read after this line.
    const MimeMessage message(std::move(source.headers), std::move(source.body));
    (void)message.BodyPlainText();
    (void)message.BodyFilteredText();
    (void)message.BodyHTML();
    (void)message.BodyFilteredHTML();
    (void)message.Attachments();
    (void)message.HasAttachment();
    (void)message.AttachmentsText();
    (void)message.RFC822(xheaders);
    (void)message.URLs().join(" ");
    (void)message.Domains().Count();
    (void)descramble("base64", bytes);
    (void)descramble("quoted-printable", bytes);

    if (size <= kCheckedSize)
        checkAgainstExpressions(bytes);
    return 0;
}
