/*
 * Keeps one user's tokens at one provider in two keychain items: the refresh token, and the access
 * token stored as its expiry in seconds, a blank and the token. accessToken() returns the stored
 * access token while more than kMargin is left, and otherwise takes the refresh token from the
 * keychain or the given command and has refreshed() trade it at the token endpoint, which saves
 * any new refresh token and the new access token. A mutex per access item serializes the check and
 * the refresh, so a waiting caller finds what the first one saved. store() keeps the result of a
 * finished sign-in.
 */
#include "retrieval/oauthtokens.h"

#include "core/localize.h"
#include "core/log.h"
#include "model/settings.h"
#include "retrieval/keychain.h"
#include "retrieval/mailerror.h"
#include "retrieval/password.h"

#include <QString>

#include <charconv>
#include <map>
#include <memory>
#include <mutex>

namespace {

constexpr const char* kRefreshItem = "oauth2-refresh";
constexpr const char* kAccessItem = "oauth2-access";

// Seconds since the system clock's epoch, the same scale as the stored expiry.
std::int64_t secondsNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One lock per user and provider, kept for the program's life (a handful of accounts).
std::mutex& refreshLock(const QString& key) {
    // Protects only the map; entries are never erased, so each returned mutex stays valid for the
    // program's life.
    static std::mutex guard;
    static std::map<QString, std::unique_ptr<std::mutex>> locks;
    std::lock_guard lock(guard);
    auto& slot = locks[key];
    if (!slot)
        slot = std::make_unique<std::mutex>();
    return *slot;
}

OVPassword item(const std::string& user, const std::string& provider, const char* kind) {
    return OVPassword(user, provider, kind);
}

// Every token failure leaves as OVMailException with the given error number and text.
[[noreturn]] void noToken(int number, const std::string& text) {
    throw OVMailException(number, text, 0, true);
}

} // namespace

// The CA file setting is read once, when the object is made.
OAuthTokens::OAuthTokens(OAuthProvider provider, std::string user)
    : myProvider(std::move(provider)), myUser(std::move(user)),
      myCAFile(OAuthProviders::settingText(SettingsKeys::CAFile)) {}

std::string OAuthTokens::accessToken(const std::function<std::string()>& refreshCommand) {
    OVPassword access = item(myUser, myProvider.id, kAccessItem);
    // Held across the check, the refresh and the save, so two callers never refresh at once.
    std::lock_guard lock(refreshLock(access.keychainKey()));
    const std::string stored = access.Password();
    const std::size_t blank = stored.find(' ');
    std::int64_t expiry = 0;
    // Expiry 1000 at second 600 leaves 400 seconds, over the 300 of kMargin, so the stored token
    // is used; at second 800 only 200 are left and it is refreshed. An item without a blank or
    // with a non-numeric expiry also leads to a refresh.
    if (blank != std::string::npos &&
        std::from_chars(stored.data(), stored.data() + blank, expiry).ec == std::errc() &&
        expiry - secondsNow() > std::chrono::seconds(kMargin).count())
        return stored.substr(blank + 1);
    std::string refreshToken = item(myUser, myProvider.id, kRefreshItem).Password();
    // The command is asked only when the keychain holds no refresh token.
    if (refreshToken.empty() && refreshCommand)
        refreshToken = refreshCommand();
    if (refreshToken.empty())
        noToken(OVMailError::SignInAgain, OVLocalized("OAuthTokens.kNoRefreshToken",
                                                      "Sign in again: there is no sign-in for ") +
                                              myUser + " (" + myProvider.name +
                                              ") in the keyring.");
    return refreshed(refreshToken);
}

std::string OAuthTokens::refreshed(const std::string& refreshToken) {
    // Checked before any network call, so a provider without endpoints or client id fails at once.
    if (const std::string problem = myProvider.problem(); !problem.empty())
        noToken(OVMailError::NoAccessToken, problem);
    OAuthEndpoint::Form form{{"grant_type", "refresh_token"},
                             {"refresh_token", refreshToken},
                             {"client_id", myProvider.clientId}};
    if (!myProvider.clientSecret.empty())
        form.emplace_back("client_secret", myProvider.clientSecret);
    OAuthTokenReply reply;
    try {
        reply = OAuthEndpoint::post(myProvider.tokenUrl, form, myCAFile);
    } catch (const OVException& error) {
        noToken(OVMailError::NoAccessToken,
                OVLocalized("OAuthTokens.kNoAnswer", "No access token could be had: ") +
                    error.message());
    }
    // Only this error means the grant itself is gone and asks the user to sign in again.
    if (reply.error == "invalid_grant")
        noToken(OVMailError::SignInAgain,
                OVLocalized("OAuthTokens.kSignInAgain", "Sign in again: the sign-in of ") + myUser +
                    " at " + myProvider.name + " was revoked or has run out.");
    // Any other error, or a reply without an access token, counts as a refusal.
    if (!reply.error.empty() || reply.accessToken.empty())
        noToken(OVMailError::NoAccessToken,
                OVLocalized("OAuthTokens.kRefused", "The provider refused a new access token: ") +
                    reply.error +
                    (reply.errorDescription.empty() ? "" : " (" + reply.errorDescription + ")"));
    OVLog::AddLogEntry("ACCOUNT " + myUser + ": got a new access token from " + myProvider.name +
                       ".");
    // A reply without a new refresh token keeps the old one.
    if (!reply.refreshToken.empty())
        item(myUser, myProvider.id, kRefreshItem).setPassword(reply.refreshToken);
    keepAccessToken(reply);
    return reply.accessToken;
}

void OAuthTokens::keepAccessToken(const OAuthTokenReply& reply) {
    // A token that names no lifetime is used once.
    if (reply.expiresIn <= 0)
        return;
    // Stored as absolute expiry, a blank and the token: now 600 with expiresIn 3600 stores "4200 "
    // and the token.
    item(myUser, myProvider.id, kAccessItem)
        .setPassword(std::to_string(secondsNow() + reply.expiresIn) + " " + reply.accessToken);
}

void OAuthTokens::forgetAccessToken() {
    OVPassword access = item(myUser, myProvider.id, kAccessItem);
    // Takes the same lock as accessToken(), so the removal never lands in the middle of a refresh.
    std::lock_guard lock(refreshLock(access.keychainKey()));
    (void)OVKeychain::remove(access.keychainKey());
}

void OAuthTokens::store(const OAuthTokenReply& grant) {
    // A grant without a refresh token is refused, since only that token lets later calls get
    // access tokens.
    if (grant.refreshToken.empty())
        throw OVException("The provider gave no refresh token, so the sign-in cannot be kept.");
    OVPassword refresh = item(myUser, myProvider.id, kRefreshItem);
    refresh.setPassword(grant.refreshToken);
    // Verified after writing; any answer other than true means the keychain did not keep it.
    if (refresh.IsInKeychain() != OVVariant(true))
        throw OVException("The keyring did not keep the sign-in; an account that signs in with "
                          "OAuth2 needs a keyring (or a password command that gives the refresh "
                          "token).");
    keepAccessToken(grant);
}

bool OAuthTokens::hasRefreshToken() {
    return !item(myUser, myProvider.id, kRefreshItem).Password().empty();
}

void OAuthTokens::remove() {
    item(myUser, myProvider.id, kRefreshItem).removeFromKeychain();
    item(myUser, myProvider.id, kAccessItem).removeFromKeychain();
}
