/*
 * Sets up TLS for outbound connections and adds a check for hosts given as IP addresses, which
 * compares parsed addresses instead of text.
 */
#include "web/client/verifiedtls.h"

#include <QHostAddress>
#include <QSslCertificate>

#include <algorithm>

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

bool certificateCoversAddress(const QSslCertificate &certificate, const QString &host) {
    const QHostAddress address(host);
    // A host name does not parse as an address, so it passes here.
    if (address.isNull())
        return true;
    const auto names = certificate.subjectAlternativeNames();
    const auto [first, last] = names.equal_range(QSsl::AlternativeNameEntryType::IpAddressEntry);
    return std::any_of(first, last, [&address](const QString &named) {
        return QHostAddress(named).isEqual(address, QHostAddress::StrictConversion);
    });
}

QString tlsFailureMessage(const QString &description) {
    return QStringLiteral("TLS: ") + description;
}
