// Retrieval layer: the OAuth2 providers an account can sign in with, as data. A small table is
// compiled in (Google; Microsoft for personal and for work or school accounts; "custom", which
// names no endpoints until a file gives them). The file "OAuth2 Providers.json" in the user's
// Preferences folder overrides it: a JSON array of objects with the fields below, where an
// object with the id of a built-in provider replaces the fields it names and any other id adds
// a provider (the tests' "test" provider comes only from such a file).
//
// The client id (and the secret, which Google asks of installed programs too, though it cannot
// be kept secret there) come last from the settings "OAuth2ClientID <id>" and
// "OAuth2ClientSecret <id>" when they are set, so that a distributor or a user can use a client
// of their own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct OAuthServer {
    std::string host;
    int port = 0;
    bool implicitTls = true; // false: STARTTLS on the plain port

    bool operator==(const OAuthServer&) const = default;
};

struct OAuthProvider {
    std::string id;   // "google", "microsoft", "microsoft-work", "custom", ...
    std::string name; // for people
    std::string authorizationUrl;
    std::string tokenUrl;
    std::string scopes; // separated by blanks
    std::string clientId;
    std::string clientSecret; // empty when the provider asks none
    OAuthServer imap;
    OAuthServer pop3;
    OAuthServer smtp;

    // Why an account cannot sign in with it (no endpoints, no client id); empty when it can.
    [[nodiscard]] std::string problem() const;
};

namespace OAuthProviders {

// The compiled-in table.
[[nodiscard]] const std::vector<OAuthProvider>& builtIn();
// The compiled-in table with the overrides of the file (JSON, see above) applied. Raises
// OVException with the file's name and what is wrong when it cannot be read.
[[nodiscard]] std::vector<OAuthProvider> withOverrides(const std::vector<OAuthProvider>& table,
                                                       const std::string& json,
                                                       const std::string& fileName);
// The providers of this user: the table with the file's overrides and the settings' client ids.
[[nodiscard]] std::vector<OAuthProvider> all();
[[nodiscard]] std::optional<OAuthProvider> find(std::string_view id);

// The settings' keys of a provider's own client.
[[nodiscard]] std::string clientIdKey(std::string_view id);
[[nodiscard]] std::string clientSecretKey(std::string_view id);
// A setting's text; empty when it is not set (or no settings are open).
[[nodiscard]] std::string settingText(const std::string& key);
inline constexpr const char* kFileName = "OAuth2 Providers.json";

} // namespace OAuthProviders
