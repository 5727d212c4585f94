// Reporting layer: what an SMTP client says (RFC 5321, RFC 4954 for AUTH, RFC 3207 for
// STARTTLS, RFC 6152 for 8BITMIME, RFC 1870 for SIZE), and what it learns from the server's EHLO
// reply. Every command comes back whole, with its CRLF. Values from outside (addresses, user
// names, passwords) must have been checked to hold no CR, LF or NUL before they get here.
#pragma once

#include "reporting/smtpreply.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The extensions an EHLO reply offers that the client uses.
struct SmtpCapabilities {
    bool startTls = false;
    bool eightBitMime = false;
    bool authPlain = false;
    bool authLogin = false;
    bool authOAuthBearer = false;
    bool authXOAuth2 = false;
    bool auth = false; // AUTH with any mechanism
    bool size = false;
    std::uint64_t sizeLimit = 0; // 0 = none given

    // Reads the keywords of the lines after the first (the greeting line names the server).
    [[nodiscard]] static SmtpCapabilities fromEhlo(const SmtpReply& reply);
};

namespace SmtpCommands {

[[nodiscard]] std::string ehlo(std::string_view clientName);
[[nodiscard]] std::string helo(std::string_view clientName);
[[nodiscard]] std::string startTls();
// AUTH PLAIN with the initial response: authorisation identity empty.
[[nodiscard]] std::string authPlain(std::string_view user, std::string_view password);
[[nodiscard]] std::string authLogin();
// One answer to a 334 challenge of AUTH LOGIN: the user name, then the password.
[[nodiscard]] std::string authLoginAnswer(std::string_view value);
// AUTH with a SASL mechanism and its initial response (already in base64).
[[nodiscard]] std::string authSasl(std::string_view mechanism, std::string_view response);
// An answer to a 334 challenge that is already in base64 (possibly empty).
[[nodiscard]] std::string saslAnswer(std::string_view response);

struct MailOptions {
    std::optional<std::uint64_t> size; // SIZE=, when the server takes it
    bool eightBitMime = false;         // BODY=8BITMIME
};
[[nodiscard]] std::string mailFrom(std::string_view address, const MailOptions& options);
[[nodiscard]] std::string rcptTo(std::string_view address);
[[nodiscard]] std::string data();
[[nodiscard]] std::string rset();
[[nodiscard]] std::string quit();

// The client's name for EHLO and HELO: an address literal of its own address (RFC 5321 section
// 4.1.3), so that no name look-up is needed. An empty address gives "[127.0.0.1]".
[[nodiscard]] std::string addressLiteral(std::string_view ipAddress);

// A command as a protocol trace may show it: what AUTH carries is replaced by "****".
// afterChallenge is true for a line sent in answer to a 334 challenge.
[[nodiscard]] std::string forTrace(std::string_view command, bool afterChallenge);

} // namespace SmtpCommands
