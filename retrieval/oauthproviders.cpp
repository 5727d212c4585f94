/*
 * Builds the list of OAuth2 providers in three layers: the compiled-in table, then a JSON file in
 * the preferences folder that patches or adds entries by id, then each provider's client id and
 * secret from the settings. all() rebuilds the list on every call, reading the file and the
 * settings again, and find() scans that fresh list. withOverrides edits a copy of the table field
 * by field through take and takeServer, so any field a file object leaves out keeps its earlier
 * value. problem() reports the first missing piece that would stop a sign-in.
 */
#include "retrieval/oauthproviders.h"

#include "core/exceptions.h"
#include "core/log.h"
#include "model/clientagentmodels.h"
#include "model/coremodels.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// The documented endpoints and mail scopes. Microsoft's scopes name the mail protocols of
// outlook.office.com; offline_access asks for the refresh token.
const char* const kMicrosoftScopes = "https://outlook.office.com/IMAP.AccessAsUser.All "
                                     "https://outlook.office.com/POP.AccessAsUser.All "
                                     "https://outlook.office.com/SMTP.Send offline_access";

// The two entries this builds differ only in id, name and the tenant segment of the endpoint path;
// their servers are the same, with SMTP on 587 without implicit TLS (STARTTLS) and IMAP and POP3
// on implicit TLS.
OAuthProvider microsoft(std::string id, std::string name, const std::string& tenant) {
    const std::string base = "https://login.microsoftonline.com/" + tenant + "/oauth2/v2.0/";
    // Positional order follows the struct's fields; the two empty braces are clientId and
    // clientSecret, which the file or the settings fill later.
    return {std::move(id),
            std::move(name),
            base + "authorize",
            base + "token",
            kMicrosoftScopes,
            {},
            {},
            {"outlook.office365.com", 993, true},
            {"outlook.office365.com", 995, true},
            {"smtp.office365.com", 587, false}};
}

// A file's provider or server field: replaced when the object names it.
void take(const QJsonObject& object, const char* key, std::string& field) {
    // A key that is present with a non-string value empties the field, because toString gives an
    // empty string for it.
    if (object.contains(QLatin1String(key)))
        field = object.value(QLatin1String(key)).toString().toStdString();
}

void takeServer(const QJsonObject& object, const char* key, OAuthServer& server) {
    if (!object.contains(QLatin1String(key)))
        return;
    // A value that is not an object gives an empty object, and the server is left unchanged.
    const QJsonObject entry = object.value(QLatin1String(key)).toObject();
    take(entry, "host", server.host);
    // toInt and toBool with the current value as fallback keep the port and TLS mode when the key
    // is missing or of another type.
    server.port = entry.value(QLatin1String("port")).toInt(server.port);
    server.implicitTls = entry.value(QLatin1String("implicitTls")).toBool(server.implicitTls);
}

} // namespace

// Endpoints are checked before the client id, so an entry with nothing set reports its missing
// addresses first.
std::string OAuthProvider::problem() const {
    if (authorizationUrl.empty() || tokenUrl.empty())
        return "The sign-in provider \"" + id + "\" names no authorization or token address; " +
               "give them in the file \"" + OAuthProviders::kFileName + "\".";
    if (clientId.empty())
        return "The sign-in provider \"" + id + "\" has no client id; set the setting \"" +
               OAuthProviders::clientIdKey(id) + "\" to the id of your registered client.";
    return {};
}

namespace OAuthProviders {

const std::vector<OAuthProvider>& builtIn() {
    // Built once, on the first call; "custom" has every field empty, so its problem() names
    // missing endpoints until the file gives them.
    static const std::vector<OAuthProvider> table = {
        {"google",
         "Google (Gmail)",
         "https://accounts.google.com/o/oauth2/v2/auth",
         "https://oauth2.googleapis.com/token",
         "https://mail.google.com/",
         {},
         {},
         {"imap.gmail.com", 993, true},
         {"pop.gmail.com", 995, true},
         {"smtp.gmail.com", 465, true}},
        microsoft("microsoft", "Microsoft (Outlook.com, Hotmail)", "consumers"),
        microsoft("microsoft-work", "Microsoft 365 (work or school)", "organizations"),
        {"custom", "Another provider", {}, {}, {}, {}, {}, {}, {}, {}},
    };
    return table;
}

std::vector<OAuthProvider> withOverrides(const std::vector<OAuthProvider>& table,
                                         const std::string& json, const std::string& fileName) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    // Both a parse error and a valid document that is not an array are rejected; the parser's
    // message is added only in the first case.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        throw OVException("The file \"" + fileName + "\" is no JSON array of providers" +
                          (error.error != QJsonParseError::NoError
                               ? ": " + error.errorString().toStdString()
                               : std::string()) +
                          ".");
    // Works on a copy, so the caller's table, usually the static one, is never changed.
    std::vector<OAuthProvider> providers = table;
    for (const QJsonValue& value : document.array()) {
        // An element that is not an object becomes an empty object, which has no id and so throws
        // below.
        const QJsonObject object = value.toObject();
        const std::string id = object.value(QLatin1String("id")).toString().toStdString();
        if (id.empty())
            throw OVException("The file \"" + fileName + "\" has a provider without an \"id\".");
        auto found = std::find_if(providers.begin(), providers.end(),
                                  [&](const OAuthProvider& known) { return known.id == id; });
        // An unknown id adds an entry whose name is the id and whose other fields start empty; a
        // later object with the same id in the file updates that entry instead of adding a second
        // one.
        if (found == providers.end()) {
            providers.push_back({id, id, {}, {}, {}, {}, {}, {}, {}, {}});
            // Re-taken after push_back, which may reallocate and invalidate the old iterator.
            found = providers.end() - 1;
        }
        take(object, "name", found->name);
        take(object, "authorizationUrl", found->authorizationUrl);
        take(object, "tokenUrl", found->tokenUrl);
        take(object, "scopes", found->scopes);
        take(object, "clientId", found->clientId);
        take(object, "clientSecret", found->clientSecret);
        takeServer(object, "imap", found->imap);
        takeServer(object, "pop3", found->pop3);
        takeServer(object, "smtp", found->smtp);
    }
    return providers;
}

std::vector<OAuthProvider> all() {
    std::vector<OAuthProvider> providers = builtIn();
    const QString path =
        QDir(ClientAgentModels::prefFolder()).filePath(QString::fromUtf8(kFileName));
    QFile file(path);
    if (file.exists()) {
        // 1 << 20 is 1048576 bytes.
        constexpr qint64 kMaximum = 1 << 20;
        // A missing file is no error, but a file that exists and cannot be opened or exceeds the
        // limit throws.
        if (!file.open(QIODevice::ReadOnly) || file.size() > kMaximum)
            throw OVException("The file \"" + path.toStdString() +
                              "\" cannot be read, or is larger than 1 MiB.");
        providers = withOverrides(providers, file.readAll().toStdString(), path.toStdString());
    }
    for (OAuthProvider& provider : providers) {
        // Only non-empty settings replace a value, so a setting can never clear a client id or
        // secret that the file gave.
        if (std::string id = settingText(clientIdKey(provider.id)); !id.empty())
            provider.clientId = std::move(id);
        if (std::string secret = settingText(clientSecretKey(provider.id)); !secret.empty())
            provider.clientSecret = std::move(secret);
    }
    return providers;
}

// Each call runs all(), so each lookup reads the file again and throws if the file is bad.
std::optional<OAuthProvider> find(std::string_view id) {
    for (OAuthProvider& provider : all()) {
        if (provider.id == id)
            return std::move(provider);
    }
    return std::nullopt;
}

std::string settingText(const std::string& key) {
    const auto settings = CoreModels::SettingsModel();
    // Without a settings model every key reads as empty, so the file's values stay.
    if (!settings)
        return {};
    const OVVariant value = settings->value(key);
    return value.isNull() ? std::string() : value.toString();
}

// The key is a fixed prefix, a blank and the id: "google" gives "OAuth2ClientID google".
std::string clientIdKey(std::string_view id) {
    return "OAuth2ClientID " + std::string(id);
}

std::string clientSecretKey(std::string_view id) {
    return "OAuth2ClientSecret " + std::string(id);
}

} // namespace OAuthProviders
