// Retrieval layer: the OAuth2 tokens of one user at one provider. The refresh token and the
// current access token with its expiry live in the keychain, beside the accounts' passwords,
// under "oauth2-refresh://USER@PROVIDER" and "oauth2-access://USER@PROVIDER" (the access item
// holds the expiry in seconds since 1970, a blank and the token); never in a database, a log or
// a command line. One grant serves every account of the user at that provider (IMAP, POP3 and
// SMTP alike).
//
// Every call blocks (keychain, token endpoint) and runs on a session's or a worker's thread,
// never the main thread. Refreshes of one user at one provider run one at a time: a second
// caller waits and then finds the first one's fresh token.
#pragma once

#include "retrieval/oauthendpoint.h"
#include "retrieval/oauthproviders.h"

#include <chrono>
#include <functional>
#include <string>

class OAuthTokens {
public:
    // An access token that runs out within this is refreshed before it is used.
    static constexpr std::chrono::minutes kMargin{5};

    // The token endpoint's certificate is checked with the setting "CAFile" too.
    OAuthTokens(OAuthProvider provider, std::string user);

    // An access token good for at least kMargin: the keychain's, or a new one from the provider.
    // Without a refresh token in the keychain, refreshCommand (when set) gives it (the account's
    // password command, for a computer without a keychain). Raises OVMailException: SignInAgain
    // when the provider refused the grant (revoked, expired), NoAccessToken for anything else.
    [[nodiscard]] std::string accessToken(const std::function<std::string()>& refreshCommand = {});
    // Forgets the access token, so that the next accessToken() asks for a new one.
    void forgetAccessToken();
    // Keeps what a sign-in gave. Raises OVException when the keychain cannot keep it.
    void store(const OAuthTokenReply& grant);
    // Whether the keychain holds a refresh token.
    [[nodiscard]] bool hasRefreshToken();
    // Deletes both items.
    void remove();

private:
    [[nodiscard]] std::string refreshed(const std::string& refreshToken);
    void keepAccessToken(const OAuthTokenReply& reply);

    OAuthProvider myProvider;
    std::string myUser;
    std::string myCAFile;
};
