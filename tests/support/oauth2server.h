// Test support: an OAuth 2.0 authorization server (scripts/testservers/oauth2_server.py) on a free
// port of 127.0.0.1, over HTTPS with the test authority's certificate (testca.h). It approves a
// sign-in at once for a test user (or refuses it), gives tokens for codes with PKCE S256 and for
// refresh tokens, and answers Dovecot's and the SMTP server's introspection: start TestDovecot
// with DovecotOptions::oauth2IntrospectionUrl = server.introspectionUrl(), and TestSmtpServer
// with the flags {"--oauth2-introspection", server.introspectionUrl()}.
#pragma once

#include "tests/support/serverprocess.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace KestrixTest {

struct OAuth2ServerOptions {
    // Who may sign in: the sign-in approves the request's login_hint when it names one of
    // them, otherwise the first.
    QStringList users{QStringLiteral("alice")};
    QString clientId = QStringLiteral("kestrix-test");
    // Empty: a public client, as an installed program is; otherwise the client must give it.
    QString clientSecret = {};
    int accessLifetimeSeconds = 3600;
    // Each refresh gives a new refresh token and ends the old one (as Microsoft's does).
    bool rotateRefreshTokens = false;
    // The user refuses every sign-in (the redirect carries error=access_denied).
    bool deny = false;
};

// What the token endpoint answered.
struct OAuth2Tokens {
    QByteArray accessToken;
    QByteArray refreshToken;
    int expiresIn = 0;
    QString error; // the endpoint's "error" (e.g. "invalid_grant"), or why there was no answer

    [[nodiscard]] bool valid() const { return !accessToken.isEmpty(); }
};

// A PKCE pair (RFC 7636): a fresh random verifier and its S256 challenge.
struct PkcePair {
    QByteArray verifier;
    QByteArray challenge;

    [[nodiscard]] static PkcePair make();
};

class OAuth2Server {
public:
    explicit OAuth2Server(const OAuth2ServerOptions& options = {});

    [[nodiscard]] bool running() const { return myServer.running(); }
    // Why the server did not start, or empty.
    [[nodiscard]] const QString& report() const { return myServer.report(); }
    [[nodiscard]] quint16 port() const { return myServer.port(); }
    [[nodiscard]] const OAuth2ServerOptions& options() const { return myOptions; }
    // A temporary folder that goes with the server.
    [[nodiscard]] QString folder() const { return myServer.folder(); }

    // https://127.0.0.1:PORT and the endpoints below it.
    [[nodiscard]] QString baseUrl() const;
    [[nodiscard]] QString authorizationUrl() const { return baseUrl() + "/authorize"; }
    [[nodiscard]] QString tokenUrl() const { return baseUrl() + "/token"; }
    [[nodiscard]] QString revocationUrl() const { return baseUrl() + "/revoke"; }
    [[nodiscard]] QString introspectionUrl() const { return baseUrl() + "/introspect"; }

    // This server as an entry of a program's "OAuth2 Providers.json": id, name, endpoints,
    // scope "mail" and the client id; the mail servers are the caller's to add.
    [[nodiscard]] QJsonObject providerEntry(const QString& id = QStringLiteral("test")) const;

    // The authorization URL a program would open, with scope "mail".
    [[nodiscard]] QUrl authorizationRequest(const QString& redirectUri, const QString& state,
                                            const QByteArray& challenge,
                                            const QString& loginHint = {}) const;
    // Signs the user in as a program would, without a browser: an authorization with a fresh
    // PKCE pair, its code exchanged for tokens. For tests that need valid tokens to start with.
    [[nodiscard]] OAuth2Tokens signIn(const QString& user) const;
    [[nodiscard]] OAuth2Tokens exchangeCode(const QString& code, const QString& redirectUri,
                                            const QByteArray& verifier) const;
    [[nodiscard]] OAuth2Tokens refresh(const QByteArray& refreshToken) const;

    // What the user or the provider may do meanwhile; false when the server did not confirm.
    [[nodiscard]] bool expireAccessTokens() const; // every access token given so far expires
    [[nodiscard]] bool revokeGrants(const QString& user) const; // its refresh tokens end too
    [[nodiscard]] bool setDenying(bool deny) const;
    [[nodiscard]] bool setAccessLifetime(int seconds) const; // for tokens given from now on

    // The log, one JSON object a line ("event": "authorize", "token", "introspect", "revoke",
    // "control"; see oauth2_server.py). Tokens appear only as fingerprint(token).
    [[nodiscard]] QByteArray log() const { return myServer.log(); }
    [[nodiscard]] bool waitForLog(const QByteArray& text) const {
        return myServer.waitForLog(text);
    }
    // The logged events, all or only those of that name.
    [[nodiscard]] QList<QJsonObject> events(const QString& name = {}) const;
    // How many tokens the grant ("authorization_code", "refresh_token") gave so far.
    [[nodiscard]] int grants(const QString& grantType) const;
    // How the log names a token: "sha256:" and 12 hex digits of its SHA-256.
    [[nodiscard]] static QString fingerprint(const QByteArray& token);

private:
    [[nodiscard]] OAuth2Tokens requestTokens(const QList<QPair<QString, QString>>& form) const;
    [[nodiscard]] bool control(const QList<QPair<QString, QString>>& form) const;

    OAuth2ServerOptions myOptions;
    ServerProcess myServer;
};

} // namespace KestrixTest
