/*
 * Runs one browser sign-in. start() sets up a Qt authorization-code flow with a random state, a
 * listener on a loopback port and the PKCE parameters, then detaches the flow from the listener's
 * callback so that redirected() handles the redirect itself. redirected() checks the error, state
 * and code and passes the code to exchange(), which posts it with the verifier on a worker thread
 * and queues the outcome back to this object's thread. fail() emits failed at most once, and a
 * timer started when the browser is asked for fails the sign-in if no redirect comes in time.
 */
#include "retrieval/oauthsignin.h"

#include "core/exceptions.h"
#include "model/settings.h"
#include "retrieval/oauthendpoint.h"
#include "retrieval/oauthtokens.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QOAuth2AuthorizationCodeFlow>
#include <QOAuthHttpServerReplyHandler>
#include <QRandomGenerator>

namespace {

// No padding: 24 random bytes give 32 characters and 32 bytes give 43.
QByteArray base64url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Random bytes from the system's generator, base64url: for the verifier and the state.
QByteArray randomText(int bytes) {
    // Left uninitialized because generate overwrites every byte.
    QByteArray random(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(random.begin(), random.end());
    return base64url(random);
}

QString received(const QVariantMap& values, const char* key) {
    // A missing key gives an empty string, which the checks in redirected() treat as absent.
    return QUrl::fromPercentEncoding(values.value(QLatin1String(key)).toByteArray());
}

} // namespace

OAuthSignIn::OAuthSignIn(OAuthProvider provider, std::string user, QObject* parent,
                         std::chrono::milliseconds timeout)
    : QObject(parent), myProvider(std::move(provider)), myUser(std::move(user)) {
    // Single-shot and not started here; it starts only when the browser address is ready.
    myClock.setSingleShot(true);
    myClock.setInterval(timeout);
    connect(&myClock, &QTimer::timeout, this,
            [this] { fail(tr("No sign-in came back from the browser in time; start again.")); });
}

// Joins the worker, which uses this object's members, before they are destroyed.
OAuthSignIn::~OAuthSignIn() {
    if (myExchange.joinable())
        myExchange.join();
}

QByteArray OAuthSignIn::pkceChallenge(const QByteArray& verifier) {
    return base64url(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256));
}

void OAuthSignIn::start() {
    // Fails before anything is created, so fail() finds no listener to close.
    if (const std::string problem = myProvider.problem(); !problem.empty())
        return fail(QString::fromStdString(problem));
    myFlow = std::make_unique<QOAuth2AuthorizationCodeFlow>();
    myFlow->setAuthorizationUrl(QUrl(QString::fromStdString(myProvider.authorizationUrl)));
    myFlow->setAccessTokenUrl(QUrl(QString::fromStdString(myProvider.tokenUrl)));
    myFlow->setClientIdentifier(QString::fromStdString(myProvider.clientId));
    myFlow->setScope(QString::fromStdString(myProvider.scopes));
    myFlow->setState(QString::fromLatin1(randomText(24)));
    // Port 0 lets the system pick a free port; the flow is the handler's parent and owns it.
    myListener = new QOAuthHttpServerReplyHandler(QHostAddress::LocalHost, 0, myFlow.get());
    if (!myListener->isListening())
        return fail(tr("Kestrix could not listen for the browser on 127.0.0.1."));
    myFlow->setReplyHandler(myListener);
    // Keeps the exact redirect address, port included, because the token request in exchange()
    // must send it again.
    myRedirectUri = myListener->callback();
    // Qt 6.4 knows no PKCE: the challenge and the verifier are added here.
    myVerifier = randomText(32);
    // Only the authorization request gets the challenge, its method and the user's address as
    // login hint; the verifier itself leaves only with the code exchange.
    myFlow->setModifyParametersFunction(
        [this](QAbstractOAuth::Stage stage, QMultiMap<QString, QVariant>* parameters) {
            if (stage != QAbstractOAuth::Stage::RequestingAuthorization)
                return;
            parameters->replace(QStringLiteral("code_challenge"), pkceChallenge(myVerifier));
            parameters->replace(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
            parameters->replace(QStringLiteral("login_hint"), QString::fromStdString(myUser));
        });
    // The timeout counts from the moment the browser address exists, not from start().
    connect(myFlow.get(), &QAbstractOAuth::authorizeWithBrowser, this, [this](const QUrl& url) {
        myClock.start();
        Q_EMIT authorizeWithBrowser(url);
    });
    // Builds the address and triggers authorizeWithBrowser.
    myFlow->grant();
    // The redirect is read here and not by the flow, which would exchange the code itself
    // without the verifier and on the main thread.
    disconnect(myListener, &QAbstractOAuthReplyHandler::callbackReceived, myFlow.get(), nullptr);
    // With both connections gone, the redirect reaches only redirected() and the flow never
    // exchanges the code itself.
    disconnect(myFlow.get(), &QAbstractOAuth2::authorizationCallbackReceived, nullptr, nullptr);
    connect(myListener, &QAbstractOAuthReplyHandler::callbackReceived, this,
            &OAuthSignIn::redirected);
}

void OAuthSignIn::redirected(const QVariantMap& values) {
    // Ignores a redirect after the sign-in has ended or once an exchange is under way.
    if (myDone || myExchange.joinable())
        return; // one redirect only
    // Stopped so the timeout cannot fail the sign-in while the code is exchanged.
    myClock.stop();
    // Closed once this redirect is answered.
    QMetaObject::invokeMethod(
        myListener, [listener = myListener] { listener->close(); }, Qt::QueuedConnection);
    if (const QString error = received(values, "error"); !error.isEmpty())
        return fail(tr("The provider did not sign you in: %1.").arg(error));
    // A redirect whose state differs from the one generated in start() is rejected before its code
    // is used.
    if (received(values, "state") != myFlow->state())
        return fail(tr("The browser's answer does not belong to this sign-in (its state differs); "
                       "it was not taken."));
    const QString code = received(values, "code");
    if (code.isEmpty())
        return fail(tr("The browser's answer carries no authorization code."));
    exchange(code);
}

void OAuthSignIn::exchange(const QString& code) {
    // The verifier sent here lets the provider match the challenge sent in the authorization
    // request.
    OAuthEndpoint::Form form{{"grant_type", "authorization_code"},
                             {"code", code.toStdString()},
                             {"redirect_uri", myRedirectUri.toStdString()},
                             {"client_id", myProvider.clientId},
                             {"code_verifier", myVerifier.toStdString()}};
    if (!myProvider.clientSecret.empty())
        form.emplace_back("client_secret", myProvider.clientSecret);
    // Read on this thread before the worker starts; the worker gets a copy.
    const std::string caFile = OAuthProviders::settingText(SettingsKeys::CAFile);
    // The form and CA file are captured by value; the provider and user are read through this,
    // which the destructor's join keeps alive.
    myExchange = std::thread([this, form = std::move(form), caFile] {
        QString error;
        try {
            const OAuthTokenReply reply = OAuthEndpoint::post(myProvider.tokenUrl, form, caFile);
            if (!reply.error.empty())
                error = tr("The provider refused the sign-in: %1 %2")
                            .arg(QString::fromStdString(reply.error),
                                 QString::fromStdString(reply.errorDescription))
                            .trimmed();
            else
                OAuthTokens(myProvider, myUser).store(reply);
        } catch (const OVException& problem) {
            error = QString::fromStdString(problem.message());
        }
        // The outcome is queued to this object's thread, so failed and signedIn are emitted there
        // and not on the worker.
        QMetaObject::invokeMethod(
            this,
            [this, error] {
                if (!error.isEmpty())
                    return fail(error);
                myDone = true;
                Q_EMIT signedIn();
            },
            Qt::QueuedConnection);
    });
}

void OAuthSignIn::fail(const QString& reason) {
    // exchange sets myDone and returns its old value, so a second call returns at once.
    if (std::exchange(myDone, true))
        return;
    myClock.stop();
    // Null when start() failed before the listener existed.
    if (myListener)
        myListener->close();
    Q_EMIT failed(reason);
}
