// Retrieval layer: TLS settings shared by every mail protocol.
#include "retrieval/mailtls.h"

#include <QSslCertificate>
#include <QStringList>

OVMailTls ovMailTlsConfiguration(const QString& caFile) {
    OVMailTls tls;
    // Starts from the application's defaults, then forces TLS 1.2 or later and a verified peer,
    // whatever those defaults said.
    tls.configuration = QSslConfiguration::defaultConfiguration();
    tls.configuration.setProtocol(QSsl::TlsV1_2OrLater);
    tls.configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (caFile.isEmpty())
        return tls;
    // Only PEM is read; a file in another format gives an empty list and is reported like an
    // unreadable one.
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(caFile, QSsl::Pem);
    if (extra.isEmpty()) {
        tls.caFileProblem =
            QStringLiteral("The certificate file \"%1\" holds no certificate that can be read.")
                .arg(caFile);
        return tls;
    }
    tls.configuration.addCaCertificates(extra);
    return tls;
}

// A single error tied to a certificate, a name mismatch or a missing certificate makes the whole
// list a certificate failure.
bool ovIsCertificateFailure(const QList<QSslError>& errors) {
    for (const QSslError& error : errors) {
        if (!error.certificate().isNull() || error.error() == QSslError::HostNameMismatch ||
            error.error() == QSslError::NoPeerCertificate)
            return true;
    }
    return false;
}

QString ovCertificateProblem(const QList<QSslError>& errors) {
    QStringList reasons;
    for (const QSslError& error : errors) {
        QString reason = error.errorString();
        // Trailing full stops are dropped so that the joined reasons fit the caller's sentence;
        // the same reason twice is listed once.
        while (reason.endsWith(QLatin1Char('.')))
            reason.chop(1);
        if (!reasons.contains(reason))
            reasons << reason;
    }
    return reasons.isEmpty() ? QStringLiteral("no reason was given")
                             : reasons.join(QStringLiteral("; "));
}
