/*
 * Wraps the Python OAuth2 server process and plays the client side against it over HTTPS. The
 * constructor turns the options into command-line flags for ServerProcess, and the URL getters
 * build on the port it reports. signIn chains authorizationRequest, a redirect that is read but
 * not followed, and exchangeCode. exchangeCode and refresh both go through requestTokens, which
 * adds the client credentials and parses the JSON answer. The control helpers post to /control,
 * and events and grants parse the server's JSON-lines log. Every request blocks in httpRequest,
 * which runs the event loop until the reply finishes.
 */
#include "tests/support/oauth2server.h"

#include "tests/support/program.h"
#include "tests/support/testca.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrlQuery>
#include <memory>

namespace KestrixTest {

namespace {

using Form = QList<QPair<QString, QString>>;

// The result of httpRequest: status 0 when no HTTP answer came within the wait.
struct HttpReply {
    int status = 0; // 0: no answer
    QByteArray body;
    QUrl location;
    QString error;
};

// One HTTPS request that trusts the test authority only; a POST when form is given.
HttpReply httpRequest(const QUrl& url, const Form* form = nullptr) {
    QNetworkRequest request(url);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Setting the CA list replaces the default authorities, so only certificates issued by the
    // test authority are accepted.
    tls.setCaCertificates(QSslCertificate::fromPath(testCaCertificate()));
    request.setSslConfiguration(tls);
    // Manual redirects return the 302 from /authorize as it is, with its Location header readable,
    // rather than following it to the redirect URI.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // The 20 s transfer timeout is shorter than the 30 s wait below, so a stalled transfer ends as
    // an error reply before waitUntil gives up.
    request.setTransferTimeout(20000);
    QNetworkAccessManager manager;
    // Declared after the manager, so the reply is destroyed before the manager it belongs to.
    std::unique_ptr<QNetworkReply> reply;
    if (form) {
        QUrlQuery body;
        body.setQueryItems(*form);
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QStringLiteral("application/x-www-form-urlencoded"));
        // The body is the form URL-encoded, e.g. grant_type=refresh_token&refresh_token=..., with
        // each value percent-encoded.
        reply.reset(manager.post(request, body.toString(QUrl::FullyEncoded).toUtf8()));
    } else {
        reply.reset(manager.get(request));
    }
    // The network access manager only makes progress while events are processed, which waitUntil
    // does between checks.
    if (!waitUntil([&] { return reply->isFinished(); }, std::chrono::seconds(30)))
        return {0, {}, {}, QStringLiteral("no answer from ") + url.toString()};
    // A reply without an HTTP status, such as a TLS failure, gives status 0 through toInt.
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
            reply->header(QNetworkRequest::LocationHeader).toUrl(), reply->errorString()};
}

QByteArray base64Url(const QByteArray& bytes) {
    // Unpadded base64url: 32 bytes give 43 characters, for both the verifier and the 32-byte
    // SHA-256 challenge.
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace

PkcePair PkcePair::make() {
    // 43 characters from 32 random bytes
    quint32 words[8];
    // Eight 32-bit words are the 32 random bytes of the verifier.
    QRandomGenerator::system()->fillRange(words);
    const QByteArray verifier =
        base64Url(QByteArray(reinterpret_cast<const char*>(words), sizeof words));
    // The S256 challenge is the base64url form of the SHA-256 of the verifier's characters, not of
    // the raw random bytes.
    return {verifier, base64Url(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256))};
}

OAuth2Server::OAuth2Server(const OAuth2ServerOptions& options) : myOptions(options) {
    QStringList arguments{
        QStringLiteral("--tls-dir"),         testCaFolder(),
        QStringLiteral("--users"),           options.users.join(QLatin1Char(',')),
        QStringLiteral("--client-id"),       options.clientId,
        QStringLiteral("--access-lifetime"), QString::number(options.accessLifetimeSeconds)};
    // No secret means no flag, so the server treats the client as public.
    if (!options.clientSecret.isEmpty())
        arguments << QStringLiteral("--client-secret") << options.clientSecret;
    if (options.rotateRefreshTokens)
        arguments << QStringLiteral("--rotate-refresh-tokens");
    if (options.deny)
        arguments << QStringLiteral("--deny");
    myServer.start(QStringLiteral("oauth2_server.py"), arguments);
}

QString OAuth2Server::baseUrl() const {
    return QStringLiteral("https://127.0.0.1:%1").arg(port());
}

QJsonObject OAuth2Server::providerEntry(const QString& id) const {
    return {{QStringLiteral("id"), id},
            {QStringLiteral("name"), QStringLiteral("Test provider")},
            {QStringLiteral("authorizationUrl"), authorizationUrl()},
            {QStringLiteral("tokenUrl"), tokenUrl()},
            {QStringLiteral("scopes"), QStringLiteral("mail")},
            {QStringLiteral("clientId"), myOptions.clientId}};
}

QUrl OAuth2Server::authorizationRequest(const QString& redirectUri, const QString& state,
                                        const QByteArray& challenge,
                                        const QString& loginHint) const {
    QUrl url(authorizationUrl());
    QUrlQuery query{{QStringLiteral("response_type"), QStringLiteral("code")},
                    {QStringLiteral("client_id"), myOptions.clientId},
                    {QStringLiteral("redirect_uri"), redirectUri},
                    {QStringLiteral("state"), state},
                    {QStringLiteral("scope"), QStringLiteral("mail")},
                    {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
                    {QStringLiteral("code_challenge"), QString::fromLatin1(challenge)}};
    if (!loginHint.isEmpty())
        query.addQueryItem(QStringLiteral("login_hint"), loginHint);
    url.setQuery(query);
    return url;
}

OAuth2Tokens OAuth2Server::signIn(const QString& user) const {
    const PkcePair pkce = PkcePair::make();
    // the redirect is not followed: the code is read from it
    const QString redirect = QStringLiteral("http://127.0.0.1:9/");
    // The fixed state "test" is never checked here, and the user goes in as login_hint.
    const HttpReply authorized =
        httpRequest(authorizationRequest(redirect, QStringLiteral("test"), pkce.challenge, user));
    // With no redirect the location is empty and so is the query, so the code check below fails
    // and the error path is taken.
    const QUrlQuery answer(authorized.location);
    if (!answer.hasQueryItem(QStringLiteral("code"))) {
        const QString error = answer.queryItemValue(QStringLiteral("error"));
        // The redirect's error, e.g. access_denied from a denying server, takes precedence;
        // otherwise the transport error followed by the response body.
        return {{}, {}, 0, error.isEmpty() ? authorized.error + authorized.body : error};
    }
    return exchangeCode(answer.queryItemValue(QStringLiteral("code")), redirect, pkce.verifier);
}

OAuth2Tokens OAuth2Server::exchangeCode(const QString& code, const QString& redirectUri,
                                        const QByteArray& verifier) const {
    return requestTokens({{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                          {QStringLiteral("code"), code},
                          {QStringLiteral("redirect_uri"), redirectUri},
                          {QStringLiteral("code_verifier"), QString::fromLatin1(verifier)}});
}

OAuth2Tokens OAuth2Server::refresh(const QByteArray& refreshToken) const {
    return requestTokens({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                          {QStringLiteral("refresh_token"), QString::fromLatin1(refreshToken)}});
}

OAuth2Tokens OAuth2Server::requestTokens(const Form& form) const {
    Form withClient = form;
    // client_id is sent on every token request; client_secret only when the options set one.
    withClient.append({QStringLiteral("client_id"), myOptions.clientId});
    if (!myOptions.clientSecret.isEmpty())
        withClient.append({QStringLiteral("client_secret"), myOptions.clientSecret});
    const HttpReply reply = httpRequest(QUrl(tokenUrl()), &withClient);
    // A body that is not JSON gives an empty object, so the error falls back to the transport
    // error.
    const QJsonObject answer = QJsonDocument::fromJson(reply.body).object();
    // Any status other than 200 counts as refused, including other 2xx codes.
    if (reply.status != 200) {
        const QString error = answer.value(QStringLiteral("error")).toString();
        return {{}, {}, 0, error.isEmpty() ? reply.error : error};
    }
    // Missing fields give empty tokens or 0 seconds; valid() checks only the access token.
    return {answer.value(QStringLiteral("access_token")).toString().toLatin1(),
            answer.value(QStringLiteral("refresh_token")).toString().toLatin1(),
            answer.value(QStringLiteral("expires_in")).toInt(),
            {}};
}

bool OAuth2Server::control(const Form& form) const {
    // Success means exactly status 200; no answer gives status 0 and so false.
    return httpRequest(QUrl(baseUrl() + QStringLiteral("/control")), &form).status == 200;
}

bool OAuth2Server::expireAccessTokens() const {
    return control({{QStringLiteral("action"), QStringLiteral("expire")}});
}

bool OAuth2Server::revokeGrants(const QString& user) const {
    return control(
        {{QStringLiteral("action"), QStringLiteral("revoke")}, {QStringLiteral("user"), user}});
}

bool OAuth2Server::setDenying(bool deny) const {
    return control({{QStringLiteral("action"), QStringLiteral("deny")},
                    {QStringLiteral("on"), deny ? QStringLiteral("1") : QStringLiteral("0")}});
}

bool OAuth2Server::setAccessLifetime(int seconds) const {
    return control({{QStringLiteral("action"), QStringLiteral("lifetime")},
                    {QStringLiteral("seconds"), QString::number(seconds)}});
}

QList<QJsonObject> OAuth2Server::events(const QString& name) const {
    QList<QJsonObject> found;
    // Blank or non-JSON lines parse to empty objects and are skipped below.
    const QList<QByteArray> lines = log().split('\n');
    for (const QByteArray& line : lines) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (!event.isEmpty() &&
            (name.isEmpty() || event.value(QStringLiteral("event")).toString() == name))
            found.append(event);
    }
    return found;
}

int OAuth2Server::grants(const QString& grantType) const {
    int given = 0;
    // Counts only token events with result "ok" and the matching grant, so refused exchanges are
    // not counted.
    for (const QJsonObject& event : events(QStringLiteral("token"))) {
        if (event.value(QStringLiteral("grant")).toString() == grantType &&
            event.value(QStringLiteral("result")).toString() == QStringLiteral("ok"))
            ++given;
    }
    return given;
}

QString OAuth2Server::fingerprint(const QByteArray& token) {
    // Twelve hex digits are the first 6 bytes of the SHA-256 digest.
    return QStringLiteral("sha256:") +
           QString::fromLatin1(
               QCryptographicHash::hash(token, QCryptographicHash::Sha256).toHex().left(12));
}

} // namespace KestrixTest
