/*
 * Builds the OAuth2 SASL messages. name and choose pick the mechanism from what a server lists,
 * firstMessage lays out the client's message with \x01 separators, and initialResponse and
 * errorAnswer put messages into base64 for the line.
 */
#include "retrieval/sasl.h"

#include <QByteArray>

namespace {

constexpr char kSeparator = '\x01';

std::string base64(std::string_view bytes) {
    return QByteArray(bytes.data(), qsizetype(bytes.size())).toBase64().toStdString();
}

// A user name as the GS2 header's "a=" carries it (RFC 5801): "," and "=" escaped.
std::string gs2Name(std::string_view user) {
    std::string escaped;
    // For example, the user "a,b=c" becomes "a=2Cb=3Dc", so the name cannot end the a= field
    // early.
    for (const char c : user) {
        if (c == ',')
            escaped += "=2C";
        else if (c == '=')
            escaped += "=3D";
        else
            escaped += c;
    }
    return escaped;
}

} // namespace

namespace OVSasl {

std::string_view name(Mechanism mechanism) {
    return mechanism == Mechanism::OAuthBearer ? "OAUTHBEARER" : "XOAUTH2";
}

std::optional<Mechanism> choose(bool offersOAuthBearer, bool offersXOAuth2) {
    if (offersOAuthBearer)
        return Mechanism::OAuthBearer;
    if (offersXOAuth2)
        return Mechanism::XOAuth2;
    return std::nullopt;
}

std::string firstMessage(Mechanism mechanism, const Credentials& credentials) {
    // Both layouts end with this bearer part and its two separators.
    const std::string bearer = "auth=Bearer " + credentials.token + kSeparator + kSeparator;
    if (mechanism == Mechanism::XOAuth2)
        return "user=" + credentials.user + kSeparator + bearer;
    return "n,a=" + gs2Name(credentials.user) + "," + kSeparator + "host=" + credentials.host +
           kSeparator + "port=" + std::to_string(credentials.port) + kSeparator + bearer;
}

std::string initialResponse(Mechanism mechanism, const Credentials& credentials) {
    return base64(firstMessage(mechanism, credentials));
}

std::string errorAnswer(Mechanism mechanism) {
    // For XOAUTH2 the answer is an empty line.
    return mechanism == Mechanism::OAuthBearer ? base64(std::string(1, kSeparator)) : "";
}

} // namespace OVSasl
