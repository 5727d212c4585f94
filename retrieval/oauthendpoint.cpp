/*
 * Asks an OAuth2 token endpoint for a token. post checks the address, then sends the form
 * URL-encoded in a blocking request with the shared mail TLS settings and a time limit. It hands
 * the body to parse, which turns the JSON into an OAuthTokenReply or raises OVException. The
 * helpers in the anonymous namespace read string fields, bound the lifetime and build the form
 * body.
 */
#include "retrieval/oauthendpoint.h"

#include "core/exceptions.h"
#include "retrieval/mailtls.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>

namespace {

// A missing or non-string field gives an empty string.
std::string textOf(const QJsonObject& object, const char* key) {
    return object.value(QLatin1String(key)).toString().toStdString();
}

// "expires_in" in seconds, bounded; some providers send the number as a string.
std::int64_t lifetimeOf(const QJsonValue& expiresIn) {
    // A string such as "3600" becomes 3600; one that reads as no number gives 0.
    const double seconds =
        expiresIn.isString() ? expiresIn.toString().toDouble() : expiresIn.toDouble();
    // NaN, infinity, zero and negatives all give 0, the value for "said nothing".
    if (!std::isfinite(seconds) || seconds <= 0)
        return 0;
    // Example: 1e12 is cut to kMaximumLifetime, 31,622,400 seconds.
    return static_cast<std::int64_t>(
        std::min(seconds, static_cast<double>(OAuthEndpoint::kMaximumLifetime)));
}

// Example: the pair ("scope", "a b+c") becomes "scope=a%20b%2Bc". The replacement runs over the
// whole string, so no literal "+" reaches the server.
QByteArray formBody(const OAuthEndpoint::Form& form) {
    QUrlQuery query;
    for (const auto& [name, value] : form)
        query.addQueryItem(QString::fromStdString(name), QString::fromStdString(value));
    // "+" must reach the server as %2B; toString leaves it as it is.
    return query.toString(QUrl::FullyEncoded).replace('+', "%2B").toUtf8();
}

} // namespace

namespace OAuthEndpoint {

OAuthTokenReply parse(std::string_view json) {
    // The length is checked before parsing, so an oversized answer is refused without being
    // parsed.
    if (json.size() > kMaximumReply)
        throw OVException("The token endpoint's answer is longer than 64 KiB.");
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(json.data(), qsizetype(json.size())), &error);
    // A JSON array or a bare value is refused just like broken JSON.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw OVException("The token endpoint's answer is no JSON object.");
    const QJsonObject object = document.object();
    // expiresIn starts at 0 and is filled from lifetimeOf on the next line.
    OAuthTokenReply reply{textOf(object, "access_token"), 0, textOf(object, "refresh_token"),
                          textOf(object, "error"), textOf(object, "error_description")};
    reply.expiresIn = lifetimeOf(object.value(QLatin1String("expires_in")));
    if (reply.accessToken.empty() && reply.error.empty())
        throw OVException("The token endpoint answered with neither a token nor an error.");
    return reply;
}

// StrictMode refuses loosely formed addresses rather than correcting them; an address without a
// host fails.
bool isSafeAddress(const std::string& url) {
    const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    if (!address.isValid() || address.host().isEmpty())
        return false;
    if (address.scheme() == QLatin1String("https"))
        return true;
    const QHostAddress host(address.host());
    return address.scheme() == QLatin1String("http") &&
           (host.isLoopback() || address.host() == QLatin1String("localhost"));
}

OAuthTokenReply post(const std::string& url, const Form& form, const std::string& caFile,
                     std::chrono::milliseconds timeout) {
    if (!isSafeAddress(url))
        throw OVException("The token endpoint \"" + url +
                          "\" is no HTTPS address; tokens are not sent there.");
    // The manager, reply and loop live on this call's thread; the nested QEventLoop runs until the
    // reply finishes or the timer fires.
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(QString::fromStdString(url))};
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Accept", "application/json");
    request.setSslConfiguration(
        ovMailTlsConfiguration(QString::fromStdString(caFile)).configuration);
    // Redirects are not followed, so the form cannot be sent on to an address that isSafeAddress
    // never checked.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // Qt's transfer time-out and the single-shot timer below share one limit; whichever ends first
    // stops the wait.
    request.setTransferTimeout(static_cast<int>(timeout.count()));
    QNetworkReply* reply = manager.post(request, formBody(form));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    loop.exec();
    // Taken over right after the loop, so the reply is deleted on every exit, the throws included,
    // and before the manager declared earlier.
    std::unique_ptr<QNetworkReply> owned(reply);
    if (!reply->isFinished()) {
        reply->abort();
        throw OVException("The token endpoint \"" + url + "\" did not answer in time.");
    }
    // Reading one byte beyond the limit is enough for parse to refuse an answer that is too long,
    // without reading all of it.
    const QByteArray body = reply->read(qint64(kMaximumReply) + 1);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An OAuth error comes with 400 or 401 and a JSON body; anything else without a body that
    // reads as one is the connection's failure.
    if (reply->error() != QNetworkReply::NoError && status != 400 && status != 401)
        throw OVException("The token endpoint \"" + url +
                          "\" could not be reached: " + reply->errorString().toStdString());
    // Example: a 400 body {"error":"invalid_grant"} reaches parse and comes back in reply.error; a
    // 200 body carrying a token comes back as accessToken.
    return parse(std::string_view(body.constData(), std::size_t(body.size())));
}

} // namespace OAuthEndpoint
