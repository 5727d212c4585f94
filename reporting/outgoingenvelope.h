// Reporting layer: the envelope of a stored outgoing message. The recipients come only from the
// message's own To, Cc and Bcc fields (every address in them, in order, each once); Bcc is
// removed from the text that is sent, so that no recipient learns of the hidden ones. The sender
// is the user's first address.
#pragma once

#include "reporting/smtpsession.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace OutgoingEnvelope {

// The message to send for a record: its header block (CR LF line ends, no blank line at the end)
// and body, the id handed back with its outcome, and the sender's address.
[[nodiscard]] SmtpMessage forRecord(std::int64_t id, std::string_view headers,
                                    std::string_view body, std::string from);

} // namespace OutgoingEnvelope
