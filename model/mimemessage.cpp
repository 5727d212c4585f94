#include "model/mimemessage.h"

#include "core/asciicase.h"
#include "core/log.h"
#include "model/messageheaders.h"

#include <gmime/gmime.h>
#include <iconv.h>

#include <cerrno>
#include <charconv>
#include <unordered_map>

// GLib and GMime stay inside this file. GMime is initialised once per process; after that
// separate objects may be used from separate threads. Every GObject made here is owned by a
// GRef, so that no path (including an exception) leaks one.

namespace {

struct GObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <typename T> using GRef = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer memory) const noexcept { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

void ensureGMime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

constexpr std::string_view kPartSeparator = "\r\n\r\n";

std::string text(const char* value) {
    return value ? std::string(value) : std::string();
}

bool startsWithCaseless(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           OVAsciiCase::equal(text.substr(0, prefix.size()), prefix);
}

std::string transferDecode(GMimeContentEncoding encoding, std::string_view text) {
    GMimeEncoding state;
    g_mime_encoding_init_decode(&state, encoding);
    std::string out(g_mime_encoding_outlen(&state, text.size()), '\0');
    out.resize(g_mime_encoding_flush(&state, text.data(), text.size(), out.data()));
    return out;
}

// Whether text holds "=3D" (either case) at least twice: the mark of quoted-printable text
// sent without saying so. Looks for "=" first, which is rare in plain text.
bool looksQuotedPrintable(std::string_view text) {
    int count = 0;
    for (std::size_t at = text.find('='); at != std::string_view::npos && count < 2;
         at = text.find('=', at + 1))
        if (OVAsciiCase::equal(text.substr(at, 3), "=3D"))
            ++count;
    return count >= 2;
}

// Charsets whose bytes are kept as they are: UTF-8 is what we want, and mail labelled ASCII
// that holds 8-bit bytes is more often UTF-8 or Latin-1 than anything a conversion could fix.
bool keepsBytes(const char* charset) {
    const std::string_view name = g_mime_charset_canon_name(charset);
    for (std::string_view kept : {"utf-8", "utf8", "us-ascii", "ascii"})
        if (OVAsciiCase::equal(name, kept))
            return true;
    return false;
}

// Opening a converter is costly (glibc loads a module for it and unloads it on close), so each
// thread keeps the converters it has opened, keyed by charset name, failures included. A
// message names its charsets, so the cache is bounded: when full it starts again.
class ConverterCache {
public:
    static constexpr std::size_t kMaximumEntries = 64;
    static inline const iconv_t kNone = reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1));

    ConverterCache() = default;
    ConverterCache(const ConverterCache&) = delete;
    ConverterCache& operator=(const ConverterCache&) = delete;
    ~ConverterCache() { clear(); }

    // A converter from charset to UTF-8 in its initial state, or kNone.
    iconv_t toUTF8(const char* charset) {
        const std::string key = OVAsciiCase::lowered(charset);
        auto found = myConverters.find(key);
        if (found == myConverters.end()) {
            if (myConverters.size() >= kMaximumEntries)
                clear();
            found =
                myConverters.emplace(key, iconv_open("UTF-8", g_mime_charset_iconv_name(charset)))
                    .first;
        }
        if (found->second != kNone)
            iconv(found->second, nullptr, nullptr, nullptr, nullptr);
        return found->second;
    }

private:
    void clear() {
        for (const auto& entry : myConverters)
            if (entry.second != kNone)
                iconv_close(entry.second);
        myConverters.clear();
    }

    std::unordered_map<std::string, iconv_t> myConverters;
};

// The text converted from charset to UTF-8. A byte that is not valid in the charset becomes
// "?"; a charset that cannot be converted (unknown, or none given) keeps the bytes unchanged.
std::string toUTF8(std::string text, const char* charset) {
    if (!charset || !*charset || text.empty() || keepsBytes(charset))
        return text;
    static thread_local ConverterCache converters;
    iconv_t cd = converters.toUTF8(charset);
    if (cd == ConverterCache::kNone)
        return text;
    std::string out(text.size() * 2 + 16, '\0');
    char* in = text.data();
    std::size_t inLeft = text.size();
    std::size_t written = 0;
    while (inLeft > 0) {
        char* outPtr = out.data() + written;
        std::size_t outLeft = out.size() - written;
        const std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        written = out.size() - outLeft;
        if (rc != static_cast<std::size_t>(-1))
            break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // EILSEQ or EINVAL (a sequence cut off at the end): mark it and go on after one byte.
        if (written == out.size())
            out.resize(out.size() * 2);
        out[written++] = '?';
        ++in;
        --inLeft;
    }
    out.resize(written);
    return out;
}

// The encoded bytes of a leaf part, as they stand in the message.
std::string rawContent(GMimePart* part) {
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    GMimeStream* stream = wrapper ? g_mime_data_wrapper_get_stream(wrapper) : nullptr;
    std::string out;
    if (!stream || g_mime_stream_reset(stream) == -1)
        return out;
    char buffer[16384];
    for (ssize_t n; (n = g_mime_stream_read(stream, buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

std::string mimeTypeOf(GMimeObject* object) {
    GMimeContentType* type = g_mime_object_get_content_type(object);
    if (!type)
        return {};
    const GCharPtr name(g_mime_content_type_get_mime_type(type));
    return OVAsciiCase::lowered(text(name.get()));
}

// The attachment's name: the disposition's "filename", else the content type's "name".
std::string nameOf(GMimeObject* object) {
    if (GMIME_IS_PART(object))
        return text(g_mime_part_get_filename(GMIME_PART(object)));
    const char* name = g_mime_object_get_content_disposition_parameter(object, "filename");
    return text(name ? name : g_mime_object_get_content_type_parameter(object, "name"));
}

} // namespace

std::string descramble(std::string_view encoding, std::string_view text) {
    const std::string_view name = MessageHeaders::trimmed(encoding);
    if (OVAsciiCase::equal(name, "base64"))
        return transferDecode(GMIME_CONTENT_ENCODING_BASE64, text);
    if (OVAsciiCase::equal(name, "quoted-printable"))
        return transferDecode(GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE, text);
    if (name.empty() || OVAsciiCase::equal(name, "7bit") || OVAsciiCase::equal(name, "8bit")) {
        if (looksQuotedPrintable(text))
            return transferDecode(GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE, text);
        return std::string(text);
    }
    OVLog::AddDebugEntry("EmailRecordCore.descramble: How do I decode '" + std::string(encoding) +
                         "'?");
    return std::string(text);
}

// A match of "<[/]?[^ ][^>]*>" (non-greedy, one line) is exactly: a "<" whose next character
// is not a blank, up to the first ">" at least two characters after the "<". This scan finds
// the same matches as the expression without its worst case, which is quadratic in the number
// of "<" that no ">" follows.
std::string stripHTMLTags(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    std::size_t at = 0;
    for (std::size_t open; (open = html.find('<', at)) != std::string_view::npos;) {
        if (open + 1 >= html.size())
            break;
        if (html[open + 1] == ' ') {
            out += html.substr(at, open + 1 - at);
            at = open + 1;
            continue;
        }
        const std::size_t close = html.find('>', open + 2);
        if (close == std::string_view::npos)
            break; // no later "<" can reach a ">" either
        out += html.substr(at, open - at);
        at = close + 1;
    }
    out += html.substr(at);
    return out;
}

struct MimeMessage::Content {
    std::string plainText;
    std::string filteredText;
    std::string html;
    std::string filteredHTML;
    std::vector<Attachment> attachments;
};

namespace {

// Walks a parsed message depth-first, in order, sorting its leaf parts into the plain-text
// body, the HTML body and the attachments.
class PartWalker {
public:
    explicit PartWalker(MimeMessage::Content& content) : myContent(content) {}

    void walk(GMimeObject* object, int depth) {
        if (!object || depth > MimeMessage::kMaximumDepth)
            return;
        if (GMIME_IS_MULTIPART(object)) {
            GMimeMultipart* multipart = GMIME_MULTIPART(object);
            const int count = g_mime_multipart_get_count(multipart);
            for (int i = 0; i < count && myLeaves < MimeMessage::kMaximumParts; ++i)
                walk(g_mime_multipart_get_part(multipart, i), depth + 1);
            return;
        }
        if (myLeaves >= MimeMessage::kMaximumParts)
            return;
        ++myLeaves;
        if (GMIME_IS_PART(object))
            addPart(GMIME_PART(object));
        else if (GMIME_IS_MESSAGE_PART(object))
            addEmbeddedMessage(object);
    }

    [[nodiscard]] bool foundPlainText() const noexcept { return myHavePlain; }
    [[nodiscard]] const std::string& attachedText() const noexcept { return myAttachedText; }
    [[nodiscard]] const std::string& attachedHTML() const noexcept { return myAttachedHTML; }

private:
    void addPart(GMimePart* part) {
        GMimeObject* object = GMIME_OBJECT(part);
        const std::string type = mimeTypeOf(object);
        const std::string data = descramble(
            text(g_mime_object_get_header(object, "Content-Transfer-Encoding")), rawContent(part));
        const char* disposition = g_mime_object_get_disposition(object);
        const bool attached = disposition && OVAsciiCase::equal(disposition, "attachment");
        const char* charset = g_mime_object_get_content_type_parameter(object, "charset");
        if (!attached && type == "text/plain" && !myHavePlain) {
            myContent.plainText = toUTF8(data, charset);
            myHavePlain = true;
            return;
        }
        if (!attached && type == "text/html" && !myHaveHTML) {
            myContent.html = toUTF8(data, charset);
            myHaveHTML = true;
            return;
        }
        myContent.attachments.push_back({nameOf(object), type, data.size()});
        if (type.starts_with("text/plain"))
            (myAttachedText += kPartSeparator) += toUTF8(data, charset);
        else if (type.starts_with("text/html"))
            (myAttachedHTML += kPartSeparator) += toUTF8(data, charset);
    }

    void addEmbeddedMessage(GMimeObject* object) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        const GCharPtr source(inner ? g_mime_object_to_string(GMIME_OBJECT(inner), nullptr)
                                    : nullptr);
        myContent.attachments.push_back(
            {nameOf(object), mimeTypeOf(object), text(source.get()).size()});
    }

    MimeMessage::Content& myContent;
    int myLeaves = 0;
    bool myHavePlain = false;
    bool myHaveHTML = false;
    std::string myAttachedText;
    std::string myAttachedHTML;
};

GRef<GMimeMessage> parseMessage(std::string_view headers, std::string_view body) {
    ensureGMime();
    const std::size_t headerBytes = std::min(headers.size(), MimeMessage::kMaximumParsedBytes);
    const std::size_t bodyBytes =
        std::min(body.size(), MimeMessage::kMaximumParsedBytes - headerBytes);
    GByteArray* bytes = g_byte_array_sized_new(static_cast<guint>(headerBytes + 4 + bodyBytes));
    const auto append = [bytes](std::string_view piece) {
        g_byte_array_append(bytes, reinterpret_cast<const guint8*>(piece.data()),
                            static_cast<guint>(piece.size()));
    };
    append(headers.substr(0, headerBytes));
    append(kPartSeparator);
    append(body.substr(0, bodyBytes));
    const GRef<GMimeStream> stream(g_mime_stream_mem_new_with_byte_array(bytes));
    const GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    return GRef<GMimeMessage>(g_mime_parser_construct_message(parser.get(), nullptr));
}

// The message's own body, decoded, for a plain-text message that the parse gave no text for.
std::string wholeBodyText(std::string_view headers, std::string_view body) {
    const std::string type = MessageHeaders::unfoldHeaderField("content-type", headers);
    if (!startsWithCaseless(type, "text/plain"))
        return {};
    const GRef<GMimeContentType> parsed(g_mime_content_type_parse(nullptr, type.c_str()));
    const char* charset =
        parsed ? g_mime_content_type_get_parameter(parsed.get(), "charset") : nullptr;
    return toUTF8(
        descramble(MessageHeaders::unfoldHeaderField("content-transfer-encoding", headers),
                   body.substr(0, MimeMessage::kMaximumParsedBytes)),
        charset);
}

} // namespace

MimeMessage::MimeMessage(std::string headers, std::string body)
    : myHeaders(std::move(headers)), myBody(std::move(body)) {}

MimeMessage::~MimeMessage() = default;

std::string MimeMessage::RFC822(std::optional<std::string_view> xheaders) const {
    return MessageHeaders::RFC822(myHeaders, myBody, xheaders);
}

std::string MimeMessage::Preview(int lineCount, std::optional<std::string_view> xheaders) const {
    return MessageHeaders::Preview(myHeaders, myBody, lineCount, xheaders);
}

const MimeMessage::Content& MimeMessage::content() const {
    std::call_once(myContentOnce, [this] {
        auto content = std::make_unique<Content>();
        PartWalker walker(*content);
        const GRef<GMimeMessage> message = parseMessage(myHeaders, myBody);
        if (message)
            walker.walk(g_mime_message_get_mime_part(message.get()), 0);
        if (content->plainText.empty())
            content->plainText = wholeBodyText(myHeaders, myBody);
        content->filteredText = content->plainText + walker.attachedText();
        content->filteredHTML = stripHTMLTags(content->html + walker.attachedHTML());
        myContent = std::move(content);
    });
    return *myContent;
}

const std::string& MimeMessage::BodyPlainText() const {
    return content().plainText;
}

const std::string& MimeMessage::BodyFilteredText() const {
    return content().filteredText;
}

const std::string& MimeMessage::BodyHTML() const {
    return content().html;
}

const std::string& MimeMessage::BodyFilteredHTML() const {
    return content().filteredHTML;
}

const std::vector<MimeMessage::Attachment>& MimeMessage::attachmentList() const {
    return content().attachments;
}

std::vector<std::string> MimeMessage::Attachments() const {
    std::vector<std::string> names;
    for (const Attachment& attachment : attachmentList())
        names.push_back(attachment.name);
    return names;
}

bool MimeMessage::HasAttachment() const {
    return !attachmentList().empty();
}

std::string MimeMessage::kilobytes(std::size_t bytes) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(bytes) / 1024.0,
                      std::chars_format::fixed, 1);
    std::string_view out(buffer, static_cast<std::size_t>(result.ptr - buffer));
    if (out.ends_with(".0"))
        out.remove_suffix(2);
    return std::string(out);
}

std::string MimeMessage::AttachmentsText() const {
    std::string out;
    for (const Attachment& attachment : attachmentList()) {
        if (attachment.size == 0)
            continue;
        out += attachment.name + '\t' + attachment.mimeType + '\t' + kilobytes(attachment.size) +
               "K\n";
    }
    return out;
}

const MimeMessage::Links& MimeMessage::links() const {
    std::call_once(myLinksOnce, [this] {
        const std::string rfc822 = RFC822();
        MessageURLs urls(rfc822, BodyFilteredText());
        MessageDomains domains(urls, rfc822, BodyFilteredText());
        myLinks = std::make_unique<Links>(Links{std::move(urls), std::move(domains)});
    });
    return *myLinks;
}

const MessageURLs& MimeMessage::URLs() const {
    return links().urls;
}

const MessageDomains& MimeMessage::Domains() const {
    return links().domains;
}
