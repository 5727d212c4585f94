// Model layer: the readable text of one stored message, as the filters see it.
// The e-mail record (EmailRecordCore) implements this; the filters depend only on this narrow
// view, so they can be tested with small fixtures and never reach into the record's MIME parsing.
// Every accessor may do real work (decoding, parsing) on each call: a caller that needs a value
// twice keeps its own copy.
#pragma once

#include "model/messagelinks.h"

#include <string>
#include <string_view>
#include <vector>

class MessageText {
public:
    virtual ~MessageText() = default;

    // The decoded "Subject" header (the record's "subjectF" column), UTF-8.
    [[nodiscard]] virtual std::string Subject() const = 0;
    // The body decoded by its transfer encoding, followed by every "text/plain" attachment, each
    // decoded by its own encoding and preceded by CR LF CR LF.
    [[nodiscard]] virtual std::string BodyFilteredText() const = 0;
    // The HTML part decoded by its transfer encoding; empty when the message has none.
    [[nodiscard]] virtual std::string BodyHTML() const = 0;
    // The links found in the message's RFC 822 text and in BodyFilteredText, each once, in the
    // order they were found (raw and %-decoded forms both appear when they differ).
    [[nodiscard]] virtual std::vector<std::string> URLs() const = 0;
    // The attachments' names, one entry per attachment, in order; an entry may be empty.
    [[nodiscard]] virtual std::vector<std::string> Attachments() const = 0;
    // The domain names that the message advertises: those of its links, then those in its RFC
    // 822 text and its decoded plain text (see MessageDomains).
    [[nodiscard]] virtual MessageDomains Domains() const = 0;

    // The header block as received (CR LF line ends, without the blank line that ends it).
    [[nodiscard]] virtual std::string Headers() const = 0;
    // Everything after the first blank line, as received.
    [[nodiscard]] virtual std::string Body() const = 0;
    // The decoded "From" header (the record's "fromF" column).
    [[nodiscard]] virtual std::string From() const = 0;
    // The decoded "To" header (the record's "toF" column).
    [[nodiscard]] virtual std::string To() const = 0;
    // The decoded value of the named header (unfolded, encoded words decoded); "" when absent.
    [[nodiscard]] virtual std::string getHeaderField(std::string_view name) const = 0;
};
