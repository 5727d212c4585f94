// Reporting layer: the envelope of an outgoing message.
#include "reporting/outgoingenvelope.h"

#include "filter/addresses.h"
#include "model/messageheaders.h"
#include "reporting/headerblock.h"

#include <algorithm>

namespace OutgoingEnvelope {

SmtpMessage forRecord(std::int64_t id, std::string_view headers, std::string_view body,
                      std::string from) {
    SmtpMessage message;
    message.id = id;
    message.from = std::move(from);
    // Recipients come in field order To, Cc, Bcc. A repeated address is skipped by exact string
    // comparison, so its first place is kept.
    for (const std::string_view name : {"To", "Cc", "Bcc"}) {
        for (const std::string& value : HeaderBlock::fieldValues(headers, name)) {
            for (std::string& address : AddressUtilities::ExtractAddressesArray(value)) {
                if (std::find(message.recipients.begin(), message.recipients.end(), address) ==
                    message.recipients.end())
                    message.recipients.push_back(std::move(address));
            }
        }
    }
    // The Bcc addresses are already in recipients; only their field leaves the text that is sent.
    std::string shown = HeaderBlock::withoutFields(headers, {"Bcc"});
    // withoutFields keeps each kept line's end. For "To: a\r\nBcc: b" it gives "To: a\r\n", which
    // is trimmed back to "To: a".
    while (shown.ends_with("\r\n"))
        shown.resize(shown.size() - 2);
    message.source = MessageHeaders::RFC822(shown, body);
    return message;
}

} // namespace OutgoingEnvelope
