// Retrieval layer: how every connection to a mail server is secured (POP3, IMAP and, through the
// reporting layer, SMTP). TLS 1.2 or later; the server's certificate is checked against the
// system's authorities plus those in the file named by the setting "CAFile", and against the host
// name the account names. Nothing here ever turns a check off.
#pragma once

#include <QList>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>

struct OVMailTls {
    QSslConfiguration configuration;
    // Set when "CAFile" names a file that holds no certificate: the system's authorities are
    // still used, and the caller logs this once per session.
    QString caFileProblem;
};

// The configuration for a connection. An empty caFile adds nothing to the system's authorities.
[[nodiscard]] OVMailTls ovMailTlsConfiguration(const QString& caFile);

// True when a handshake failed because of the server's certificate (as opposed to the protocol or
// the connection), so that the caller reports the certificate's own reason.
[[nodiscard]] bool ovIsCertificateFailure(const QList<QSslError>& errors);

// The reasons of a failed certificate check, one sentence for the user: "\1" of "The server's
// certificate could not be verified: \1.". Without a trailing full stop.
[[nodiscard]] QString ovCertificateProblem(const QList<QSslError>& errors);
