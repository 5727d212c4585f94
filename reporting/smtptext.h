// Reporting layer: outside text (a subject, a server's reply) as a log line or an error message
// may carry it: control characters removed, so that it cannot forge or break a line, and cut
// to a length that the log can bear.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace SmtpText {

inline constexpr std::size_t kMaximumLength = 512;

// The text without control characters (below 32, and 127), at most kMaximumLength bytes (cut
// before a UTF-8 sequence that would not fit whole).
[[nodiscard]] std::string forLog(std::string_view text);

} // namespace SmtpText
