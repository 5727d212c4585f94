// Fuzz target for the reader of an OAuth2 token endpoint's answer: arbitrary bytes as the body.
// The reader either refuses the answer with OVException or gives a token or an error, with a
// lifetime inside its bounds; an answer longer than the limit is always refused, and reading
// the same bytes twice gives the same reply.
#include "core/exceptions.h"
#include "retrieval/oauthendpoint.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

std::optional<OAuthTokenReply> read(std::string_view body) {
    try {
        return OAuthEndpoint::parse(body);
    } catch (const OVException&) {
        return std::nullopt;
    }
}

bool same(const OAuthTokenReply& a, const OAuthTokenReply& b) {
    return a.accessToken == b.accessToken && a.expiresIn == b.expiresIn &&
           a.refreshToken == b.refreshToken && a.error == b.error &&
           a.errorDescription == b.errorDescription;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const std::optional<OAuthTokenReply> reply = read(body);
    if (!reply)
        return 0;
    check(body.size() <= OAuthEndpoint::kMaximumReply);
    check(!reply->accessToken.empty() || !reply->error.empty());
    check(reply->expiresIn >= 0 && reply->expiresIn <= OAuthEndpoint::kMaximumLifetime);
    const std::optional<OAuthTokenReply> again = read(body);
    check(again && same(*reply, *again));
    return 0;
}
