// Reporting layer: a message as it goes after DATA (RFC 5321 sections 2.3.8 and 4.5.2). Every
// line end becomes CRLF (a bare LF or a bare CR included), every line that begins with "." gets
// another one, and the data ends with CRLF "." CRLF, so that nothing inside the message can end
// it early. Long lines go unchanged: a server that refuses them fails only that message.
#pragma once

#include <string>
#include <string_view>

namespace SmtpData {

// The bytes to send after the 354 reply, the final "." line included.
[[nodiscard]] std::string encode(std::string_view message);
// The message with every line end made CRLF and a CRLF added at its end when it has none: what
// the server receives once it has removed the added dots. An empty message stays empty.
[[nodiscard]] std::string normalised(std::string_view message);
// True when the message holds a byte above 127 (it needs BODY=8BITMIME).
[[nodiscard]] bool hasEightBitText(std::string_view message);
// True when the message holds a NUL byte, which no SMTP text body may carry.
[[nodiscard]] bool hasNul(std::string_view message);

} // namespace SmtpData
