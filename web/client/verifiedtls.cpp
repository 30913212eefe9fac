#include "web/client/verifiedtls.h"

QSslConfiguration verifiedTlsConfiguration(const QList<QSslCertificate> &authorities) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Naming the authorities also ends Qt's lookup in the system's folders on demand,
    // so the list holds the system's.
    configuration.setCaCertificates(authorities);
    return configuration;
}
