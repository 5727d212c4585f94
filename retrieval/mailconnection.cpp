/*
 * Builds a connection's log-in data from the account settings and decides, before anything is
 * sent, whether that log-in may go on. ovMailConnection copies the settings and reads the
 * password. If reading it fails, the failure is kept as a fatal error in credentialsError instead
 * of being thrown. ovUnsafeCredentials later reports that error, or refuses user names and
 * passwords with line breaks or NULs. ovStartTlsMissing and ovOAuthLogInProblem judge what the
 * server offered once the protocol knows whether the link is encrypted.
 */
#include "retrieval/mailconnection.h"

#include "core/localize.h"
#include "retrieval/passwordcommand.h"

#include <string_view>

namespace {

// True when the text holds a CR, an LF or a NUL; for example "joe\r\nQUIT" is refused so it cannot
// end the command early and start a second one.
bool unsafeForACommand(const std::string& text) {
    // The explicit length of 3 keeps the NUL in the set; a plain literal would end at it and
    // search only for CR and LF.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

} // namespace

OVMailConnection ovMailConnection(const OVMailConnectionSettings& settings, OVMailTiming timing) {
    OVMailConnection connection{.host = QString::fromStdString(settings.Address()),
                                .port = settings.connectionPort(),
                                .implicitTls = settings.SSL(),
                                .requireStartTls = settings.SSLNegotiation() ==
                                                   OVMailConnectionSettings::RequireStartTls,
                                .user = settings.UserName(),
                                .password = {},
                                .oauth = settings.OAuth(),
                                .credentialsError = {},
                                .caFile = QString::fromStdString(settings.CAFile()),
                                .timing = timing};
    // Reading the password may run the account's password command, so it happens here on the
    // calling thread, and a failure must not stop the connection from being built.
    try {
        connection.password = settings.Password();
    } catch (const PasswordCommandError& error) {
        // A failed password command becomes a fatal PasswordCommandFailed error that keeps the
        // command's own message for the user.
        connection.credentialsError = std::make_shared<OVMailException>(
            OVMailError::PasswordCommandFailed, error.message(), 0, true);
    } catch (const OVMailException& error) {
        // Any other mail error is copied as it is, but is made fatal because without a password
        // there is no log-in to retry.
        connection.credentialsError = std::make_shared<OVMailException>(error);
        connection.credentialsError->setFatal(true);
    }
    return connection;
}

OVSasl::Credentials ovSaslCredentials(const OVMailConnection& connection) {
    // With OAuth2 the password field holds the access token, so SASL gets the token together with
    // the host and port.
    return {connection.user, connection.password, connection.host.toStdString(), connection.port};
}

OVMailExceptionPtr ovOAuthLogInProblem(bool encrypted, bool mechanismOffered) {
    // TLS is checked before the mechanism, so a plain connection reports the missing TLS even when
    // the server also lacks OAUTHBEARER and XOAUTH2.
    if (!encrypted)
        return std::make_shared<OVMailException>(
            OVMailError::NoCommonLogIn,
            OVLocalized("OVMailConnection.kOAuthNeedsTls",
                        "The server offers no TLS, and an access token is only ever sent over "
                        "TLS. Choose SSL for this account."),
            0, true);
    if (!mechanismOffered)
        return std::make_shared<OVMailException>(
            OVMailError::NoCommonLogIn,
            OVLocalized("OVMailConnection.kNoOAuthMechanism",
                        "The server offers no way to sign in with an access token (OAUTHBEARER "
                        "or XOAUTH2)."),
            0, true);
    return nullptr;
}

OVMailExceptionPtr ovStartTlsMissing(const OVMailConnection& connection, bool encrypted) {
    // No error when the link is already encrypted or the account does not require STARTTLS; for
    // example, requireStartTls on an unencrypted link yields NoCommonLogIn.
    if (encrypted || !connection.requireStartTls)
        return nullptr;
    return std::make_shared<OVMailException>(
        OVMailError::NoCommonLogIn,
        OVLocalized("OVMailConnection.kNoStartTls",
                    "The server offers no STARTTLS, which this account requires, so nothing was "
                    "sent to it. Check the server's name and port, or choose SSL."),
        0, true);
}

OVMailExceptionPtr ovUnsafeCredentials(const OVMailConnection& connection) {
    // A failed password read takes precedence, since there is then no password to test.
    if (connection.credentialsError)
        return connection.credentialsError;
    if (!unsafeForACommand(connection.user) && !unsafeForACommand(connection.password))
        return nullptr;
    return std::make_shared<OVMailException>(
        OVMailError::UnsafeCredentials,
        OVLocalized("OVPOPProtocol.kUnsafeCredentials",
                    "The user name or password holds a line break or a NUL character, "
                    "which cannot be sent to a mail server."),
        0, true);
}
