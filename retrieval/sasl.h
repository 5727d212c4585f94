// Retrieval layer: the SASL mechanisms that carry an OAuth2 access token to a mail server, for
// IMAP AUTHENTICATE, POP3 AUTH and SMTP AUTH alike: OAUTHBEARER (RFC 7628) and XOAUTH2, the
// older form that Google and Microsoft documented first. Each sends the token in its first
// message. A server that refuses the token answers with a challenge that carries its reasons
// (JSON); the client answers it with the mechanism's error answer and the server then ends the
// exchange with its refusal. Only ever used over TLS: the token is a password for a while.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace OVSasl {

enum class Mechanism { OAuthBearer, XOAuth2 };

// "OAUTHBEARER" or "XOAUTH2", as servers list them and clients name them.
[[nodiscard]] std::string_view name(Mechanism mechanism);

// OAUTHBEARER when the server offers it, else XOAUTH2; none when it offers neither.
[[nodiscard]] std::optional<Mechanism> choose(bool offersOAuthBearer, bool offersXOAuth2);

struct Credentials {
    std::string user;  // the log-in, the account's address
    std::string token; // the access token
    std::string host;  // the server's name, as connected to (OAUTHBEARER only)
    int port = 0;      // (OAUTHBEARER only)
};

// The client's first message, without base64.
[[nodiscard]] std::string firstMessage(Mechanism mechanism, const Credentials& credentials);
// The same in base64, as it goes on the line.
[[nodiscard]] std::string initialResponse(Mechanism mechanism, const Credentials& credentials);
// What the client sends back to the server's error challenge, in base64: "\x01" for OAUTHBEARER
// (RFC 7628 section 3.2.3), nothing for XOAUTH2.
[[nodiscard]] std::string errorAnswer(Mechanism mechanism);

} // namespace OVSasl
