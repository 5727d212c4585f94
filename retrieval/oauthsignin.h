// Retrieval layer: signing in to an OAuth2 provider in the user's browser, as desktop mail
// programs do it: the authorization code flow (RFC 6749 section 4.1) with PKCE (RFC 7636,
// S256). Qt Network Authorization makes the authorization address (with a random state) and
// listens for the browser's redirect on 127.0.0.1 only; the listener takes one redirect and then
// closes. A redirect with another state, an error or no code fails the sign-in. The code is
// exchanged for tokens, with the PKCE verifier, on a worker thread, which also keeps them in
// the keychain (oauthtokens.h).
//
// This is the call an account editor uses ("Sign in with browser…"): make one for the provider
// and the user's address, connect authorizeWithBrowser to QDesktopServices::openUrl (or print
// the address), start it, and on signedIn save the account with setSignInProvider. Lives on the
// main thread; delete it after its end (signedIn or failed, exactly once).
#pragma once

#include "retrieval/oauthproviders.h"

#include <QObject>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

class QOAuth2AuthorizationCodeFlow;
class QOAuthHttpServerReplyHandler;

class OAuthSignIn : public QObject {
    Q_OBJECT
public:
    // How long the browser has for the user's sign-in.
    static constexpr std::chrono::minutes kTimeout{5};

    OAuthSignIn(OAuthProvider provider, std::string user, QObject* parent = nullptr,
                std::chrono::milliseconds timeout = kTimeout);
    ~OAuthSignIn() override;
    OAuthSignIn(const OAuthSignIn&) = delete;
    OAuthSignIn& operator=(const OAuthSignIn&) = delete;

    // Listens for the redirect, then asks for the browser (authorizeWithBrowser).
    void start();

    // The PKCE verifier's S256 challenge: base64url of its SHA-256, without padding.
    [[nodiscard]] static QByteArray pkceChallenge(const QByteArray& verifier);

Q_SIGNALS:
    void authorizeWithBrowser(const QUrl& url);
    // The tokens are in the keychain.
    void signedIn();
    void failed(const QString& reason);

private:
    void redirected(const QVariantMap& values);
    void exchange(const QString& code);
    void fail(const QString& reason);

    OAuthProvider myProvider;
    std::string myUser;
    QByteArray myVerifier;
    QString myRedirectUri;
    std::unique_ptr<QOAuth2AuthorizationCodeFlow> myFlow;
    QOAuthHttpServerReplyHandler* myListener = nullptr; // owned by myFlow
    QTimer myClock;
    std::thread myExchange;
    bool myDone = false;
};
