#include "web/client/verifiedtls.h"

#include <QSslCertificate>

QSslConfiguration verifiedTlsConfiguration() {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const QString authorityFile = qEnvironmentVariable("SSL_CERT_FILE");
    if (!authorityFile.isEmpty()) {
        // Naming certificates of our own ends Qt's lookup in the system's folders on
        // demand, so the system's come in too.
        configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() +
                                        QSslCertificate::fromPath(authorityFile, QSsl::Pem));
    }
    return configuration;
}

QString tlsFailureMessage(const QString &description) {
    return QStringLiteral("TLS: ") + description;
}
