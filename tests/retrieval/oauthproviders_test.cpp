// The OAuth2 providers as data, the file that overrides them, and what the token endpoint's
// answers are read as.
#include "core/exceptions.h"
#include "retrieval/oauthendpoint.h"
#include "retrieval/oauthproviders.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Finds the provider with this id by a linear search; when the id is absent, the EXPECT_NE records
// a failure that names the id, and the test goes on.
const OAuthProvider& provider(const std::vector<OAuthProvider>& table, const std::string& id) {
    const auto found = std::find_if(table.begin(), table.end(),
                                    [&](const OAuthProvider& known) { return known.id == id; });
    EXPECT_NE(found, table.end()) << id;
    return *found;
}

} // namespace

// Each row pins one built-in provider: its authorization and token URLs, one word that its scope
// string must contain, and its IMAP, POP3 and SMTP servers as host, port and a boolean flag.
TEST(OAuthProviders, TheBuiltInTableNamesTheDocumentedEndpointsScopesAndServers) {
    const struct {
        std::string id;
        std::string authorization;
        std::string token;
        std::string scopeWord;
        OAuthServer imap;
        OAuthServer pop3;
        OAuthServer smtp;
    } cases[] = {
        {"google",
         "https://accounts.google.com/o/oauth2/v2/auth",
         "https://oauth2.googleapis.com/token",
         "https://mail.google.com/",
         {"imap.gmail.com", 993, true},
         {"pop.gmail.com", 995, true},
         {"smtp.gmail.com", 465, true}},
        {"microsoft",
         "https://login.microsoftonline.com/consumers/oauth2/v2.0/authorize",
         "https://login.microsoftonline.com/consumers/oauth2/v2.0/token",
         "offline_access",
         {"outlook.office365.com", 993, true},
         {"outlook.office365.com", 995, true},
         {"smtp.office365.com", 587, false}},
        {"microsoft-work",
         "https://login.microsoftonline.com/organizations/oauth2/v2.0/authorize",
         "https://login.microsoftonline.com/organizations/oauth2/v2.0/token",
         "https://outlook.office.com/IMAP.AccessAsUser.All",
         {"outlook.office365.com", 993, true},
         {"outlook.office365.com", 995, true},
         {"smtp.office365.com", 587, false}},
    };
    // builtIn() is read by reference here; the override test below builds its own table from it
    // with withOverrides.
    const auto& table = OAuthProviders::builtIn();
    for (const auto& c : cases) {
        // SCOPED_TRACE adds the row's id to every failure inside this pass of the loop.
        SCOPED_TRACE(c.id);
        const OAuthProvider& known = provider(table, c.id);
        EXPECT_EQ(known.authorizationUrl, c.authorization);
        EXPECT_EQ(known.tokenUrl, c.token);
        // This is a substring search, so the scope string may list other scopes around the word;
        // only the word's absence fails.
        EXPECT_NE(known.scopes.find(c.scopeWord), std::string::npos) << known.scopes;
        EXPECT_EQ(known.imap, c.imap);
        EXPECT_EQ(known.pop3, c.pop3);
        EXPECT_EQ(known.smtp, c.smtp);
        // Every built-in token URL must pass the same address check that the last test defines, so
        // an entry changed to plain http on a remote host fails here.
        EXPECT_TRUE(OAuthEndpoint::isSafeAddress(known.tokenUrl));
        // No client is compiled in: the user or the distributor registers one.
        EXPECT_NE(known.problem().find(OAuthProviders::clientIdKey(c.id)), std::string::npos);
    }
    // "custom" has nothing until the file gives it; "test" exists only in a file.
    EXPECT_NE(provider(table, "custom").problem().find("OAuth2 Providers.json"), std::string::npos);
    // Without an override file there is no "test" entry; the next test adds one through a file.
    EXPECT_TRUE(std::none_of(table.begin(), table.end(),
                             [](const OAuthProvider& known) { return known.id == "test"; }));
}

// The JSON array is merged into the built-in table. An entry whose id already exists changes only
// the fields it names, and an entry with a new id is added.
TEST(OAuthProviders, TheFileReplacesTheFieldsItNamesAndAddsProviders) {
    const auto table = OAuthProviders::withOverrides(
        OAuthProviders::builtIn(),
        R"([{"id": "google", "clientId": "mine.apps.googleusercontent.com", "clientSecret": "s"},
            {"id": "test", "authorizationUrl": "https://127.0.0.1:1/authorize",
             "tokenUrl": "https://127.0.0.1:1/token", "scopes": "mail", "clientId": "t",
             "imap": {"host": "127.0.0.1", "port": 10993}}])",
        "providers.json");
    const OAuthProvider& google = provider(table, "google");
    EXPECT_EQ(google.clientId, "mine.apps.googleusercontent.com");
    EXPECT_EQ(google.clientSecret, "s");
    // The google entry names no tokenUrl, so the built-in one is kept.
    EXPECT_EQ(google.tokenUrl, "https://oauth2.googleapis.com/token");
    // Once a client id is given, problem() returns an empty string.
    EXPECT_EQ(google.problem(), "");
    const OAuthProvider& test = provider(table, "test");
    // The file gives the "test" IMAP server only a host and a port, and the flag still reads true,
    // so an omitted flag defaults to true.
    EXPECT_EQ(test.imap, (OAuthServer{"127.0.0.1", 10993, true}));
    // A server the file never names stays equal to a default-constructed OAuthServer.
    EXPECT_EQ(test.pop3, OAuthServer{});
    EXPECT_EQ(test.problem(), "");

    // Each of these must throw OVException: an object where an array is expected, an entry with no
    // "id", and text that is not JSON.
    for (const char* broken : {"{}", "[{\"name\": \"no id\"}]", "not json"}) {
        SCOPED_TRACE(broken);
        EXPECT_THROW((void)OAuthProviders::withOverrides(OAuthProviders::builtIn(), broken, "f"),
                     OVException);
    }
}

// parse turns a token endpoint's body into an OAuthTokenReply. A grant fills accessToken,
// expiresIn and refreshToken, and leaves error empty.
TEST(OAuthEndpoint, AnswersAreReadAsTokensOrErrorsAndNothingElse) {
    const OAuthTokenReply granted = OAuthEndpoint::parse(
        R"({"access_token": "at", "token_type": "Bearer", "expires_in": 3599,
            "refresh_token": "rt"})");
    EXPECT_EQ(granted.accessToken, "at");
    EXPECT_EQ(granted.expiresIn, 3599);
    EXPECT_EQ(granted.refreshToken, "rt");
    EXPECT_EQ(granted.error, "");
    // expires_in may also come as a JSON string, and "120" reads as 120.
    EXPECT_EQ(OAuthEndpoint::parse(R"({"access_token": "at", "expires_in": "120"})").expiresIn,
              120);
    // A refusal is not thrown: it fills error and errorDescription, for the caller to act on.
    const OAuthTokenReply refused = OAuthEndpoint::parse(
        R"({"error": "invalid_grant", "error_description": "Token has been revoked."})");
    EXPECT_EQ(refused.error, "invalid_grant");
    EXPECT_EQ(refused.errorDescription, "Token has been revoked.");
    // Each of these must throw: a JSON array, an object with neither access_token nor error, HTML,
    // and a body over 70 KiB, so some size limit applies below that length.
    for (const std::string& broken :
         {std::string("[]"), std::string("{\"token_type\": \"Bearer\"}"), std::string("<html>"),
          "{\"access_token\": \"" + std::string(70 * 1024, 'a') + "\"}"}) {
        // Only the first 40 characters are traced, so the 70 KiB case does not flood the output.
        SCOPED_TRACE(broken.substr(0, 40));
        EXPECT_THROW((void)OAuthEndpoint::parse(broken), OVException);
    }
}

// Worked readings: 59.9 truncates to 59. -5, "soon", null and "-inf" read 0. A number or string
// too large for the range, such as 1e300 or the largest int64, clamps to kMaximumLifetime.
TEST(OAuthEndpoint, ALifetimeIsReadBoundedWhateverItsForm) {
    const struct {
        const char* expiresIn;
        std::int64_t seconds;
    } cases[] = {
        {"3600", 3600},
        {"\"120\"", 120},
        {"59.9", 59},
        {"-5", 0},
        {"\"soon\"", 0},
        {"null", 0},
        {"1e300", OAuthEndpoint::kMaximumLifetime},
        {"\"1e300\"", OAuthEndpoint::kMaximumLifetime},
        {"\"9223372036854775807\"", OAuthEndpoint::kMaximumLifetime},
        {"\"-inf\"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expiresIn);
        // The value is spliced in raw, so each string case carries its own quotes.
        const std::string json =
            std::string(R"({"access_token": "at", "expires_in": )") + c.expiresIn + "}";
        EXPECT_EQ(OAuthEndpoint::parse(json).expiresIn, c.seconds);
    }
}

TEST(OAuthEndpoint, TokensGoOnlyToHttpsOrThisComputer) {
    const struct {
        const char* url;
        bool safe;
    } cases[] = {
        {"https://oauth2.googleapis.com/token", true},
        {"http://127.0.0.1:8080/token", true},
        {"http://[::1]:8080/token", true},
        {"http://localhost/token", true},
        {"http://oauth2.example.com/token", false},
        {"ftp://127.0.0.1/token", false},
        {"https:///token", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OAuthEndpoint::isSafeAddress(c.url), c.safe) << c.url;
}
