// Retrieval layer: the token endpoint of an OAuth2 provider (RFC 6749 section 3.2), asked with a
// blocking POST from the calling thread (a session's or a worker's, never the main thread),
// which needs no event loop of its own. The endpoint must be HTTPS, with the certificate checked
// as every mail connection checks it; plain HTTP is only taken on this computer (127.0.0.1,
// ::1, localhost), which the tests' provider uses. What it answers is bounded and read here.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct OAuthTokenReply {
    std::string accessToken;
    std::int64_t expiresIn = 0; // seconds; 0 when the endpoint said nothing
    std::string refreshToken;   // empty when the old one stays good
    std::string error;          // RFC 6749 section 5.2, e.g. "invalid_grant"; empty on success
    std::string errorDescription;
};

namespace OAuthEndpoint {

inline constexpr std::chrono::seconds kTimeout{30};
inline constexpr std::size_t kMaximumReply = 64 * 1024;
// The longest lifetime taken from an answer; a longer one counts as this, so that a wild number
// neither overflows the expiry nor keeps a token for ever.
inline constexpr std::int64_t kMaximumLifetime = 366 * 24 * 3600;

using Form = std::vector<std::pair<std::string, std::string>>;

// The endpoint's JSON answer, success or error, with expiresIn from 0 to kMaximumLifetime. Raises
// OVException for anything else (no JSON object, neither a token nor an error, too long).
[[nodiscard]] OAuthTokenReply parse(std::string_view json);
// Whether the address may carry tokens: HTTPS, or HTTP to this computer.
[[nodiscard]] bool isSafeAddress(const std::string& url);
// POSTs the form and reads the answer. Raises OVException for an address that is not safe, no
// answer in time, a failed connection or certificate, or an answer that parse refuses; an
// error the endpoint answers comes back in the reply.
[[nodiscard]] OAuthTokenReply post(const std::string& url, const Form& form,
                                   const std::string& caFile,
                                   std::chrono::milliseconds timeout = kTimeout);

} // namespace OAuthEndpoint
