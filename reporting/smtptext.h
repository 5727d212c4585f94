// Reporting layer: outside text (a subject, a server's reply) as a log line or an error message
// may carry it, by the same rule as the mail session's server text: control characters removed,
// so that it cannot forge or break a line, and cut to a length that the log can bear.
#pragma once

#include "retrieval/mailtexts.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace SmtpText {

inline constexpr std::size_t kMaximumLength = kMaxShownText;

[[nodiscard]] inline std::string forLog(std::string_view text) {
    return ovPrintableServerText(text);
}

} // namespace SmtpText
