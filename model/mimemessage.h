// Model layer: the content of a stored message, read through its MIME structure. A
// MimeMessage holds the message's header block and body as received and works out, on first
// use, the decoded texts the filters read (plain text, HTML, the text of plain-text and HTML
// attachments), the list of attachments, and the message's links and domains. Everything is
// built once per object; the object may then be read from several threads.
//
// Decoded text is UTF-8, converted from the charset each part declares; a part without a
// charset, or with one this system cannot convert, keeps its bytes. The stored header block
// and body are never changed.
//
// Malformed mail never raises: what cannot be parsed reads as absent. The parse is bounded
// (kMaximumParsedBytes, kMaximumParts, kMaximumDepth) so that no message can make it run
// away.
#pragma once

#include "model/messagelinks.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The transfer decoding of one part: "base64" and "quoted-printable" are decoded; "7bit",
// "8bit" and no encoding leave the text as it is unless it holds "=3D" twice or more (mail
// that is quoted-printable without saying so); any other encoding leaves the text as it is
// and writes a debug entry. Names compare without regard to case.
[[nodiscard]] std::string descramble(std::string_view encoding, std::string_view text);

// Every tag removed: "<", an optional "/", one character that is not a blank, anything up to
// the next ">", and that ">" (the expression "<[/]?[^ ][^>]*>", case-insensitive, non-greedy,
// the text taken as one line).
[[nodiscard]] std::string stripHTMLTags(std::string_view html);

class MimeMessage {
public:
    // Only the first this many bytes of a message are parsed for MIME structure; a part cut
    // off by the limit ends there.
    static constexpr std::size_t kMaximumParsedBytes = 32u * 1024u * 1024u;
    // Leaf parts looked at, and multipart levels descended; parts beyond either are ignored.
    static constexpr int kMaximumParts = 1000;
    static constexpr int kMaximumDepth = 32;

    struct Attachment {
        std::string name;     // the file name, UTF-8; empty when the part has none
        std::string mimeType; // "type/subtype", lower case
        std::size_t size = 0; // decoded bytes
    };

    MimeMessage(std::string headers, std::string body);
    ~MimeMessage();
    MimeMessage(const MimeMessage&) = delete;
    MimeMessage& operator=(const MimeMessage&) = delete;

    [[nodiscard]] const std::string& headers() const noexcept { return myHeaders; }
    [[nodiscard]] const std::string& body() const noexcept { return myBody; }

    // The whole message (see MessageHeaders::RFC822); with report headers when given.
    [[nodiscard]] std::string RFC822(std::optional<std::string_view> xheaders = std::nullopt) const;
    [[nodiscard]] std::string
    Preview(int lineCount, std::optional<std::string_view> xheaders = std::nullopt) const;

    // The first plain-text part that is not an attachment; when there is none (or it is empty)
    // and the message's own Content-Type begins with "text/plain", the whole body, decoded.
    [[nodiscard]] const std::string& BodyPlainText() const;
    // BodyPlainText, then each "text/plain" attachment, each after CR LF CR LF.
    [[nodiscard]] const std::string& BodyFilteredText() const;
    // The first HTML part that is not an attachment.
    [[nodiscard]] const std::string& BodyHTML() const;
    // BodyHTML, then each "text/html" attachment (each after CR LF CR LF), tags removed.
    [[nodiscard]] const std::string& BodyFilteredHTML() const;

    // Every part that is not the plain-text or HTML body, in order. Embedded messages
    // ("message/rfc822") are attachments; they are not opened.
    [[nodiscard]] const std::vector<Attachment>& attachmentList() const;
    [[nodiscard]] std::vector<std::string> Attachments() const;
    [[nodiscard]] bool HasAttachment() const;
    // One line per attachment with data: name, TAB, type, TAB, kilobytes ("0.#"), "K", LF.
    [[nodiscard]] std::string AttachmentsText() const;

    // Built from the RFC 822 text and BodyFilteredText on first use.
    [[nodiscard]] const MessageURLs& URLs() const;
    [[nodiscard]] const MessageDomains& Domains() const;

    // The size in kilobytes as AttachmentsText writes it: at most one decimal, no trailing ".0".
    [[nodiscard]] static std::string kilobytes(std::size_t bytes);

    struct Content;

private:
    [[nodiscard]] const Content& content() const;

    struct Links {
        MessageURLs urls;
        MessageDomains domains;
    };
    [[nodiscard]] const Links& links() const;

    std::string myHeaders;
    std::string myBody;
    mutable std::once_flag myContentOnce;
    mutable std::unique_ptr<const Content> myContent;
    mutable std::once_flag myLinksOnce;
    mutable std::unique_ptr<const Links> myLinks;
};
