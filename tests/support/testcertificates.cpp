#include "tests/support/testcertificates.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QTest>

QString testCertificatePath(const QString &name) {
    return QStringLiteral(GATEWAY_TLS_TEST_DATA "/") + name + QStringLiteral(".pem");
}

QSslConfiguration testServerConfiguration(const QString &name) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(testCertificatePath(name));
    QFile keyFile(QStringLiteral(GATEWAY_TLS_TEST_DATA "/") + name + QStringLiteral(".key"));
    if (certificates.size() != 1 || !keyFile.open(QIODevice::ReadOnly))
        qFatal("no test certificate and key %s", qPrintable(name));
    configuration.setLocalCertificate(certificates.first());
    configuration.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone); // clients show no certificate
    // So that the server shows even the weak certificates that the client must refuse.
    configuration.setBackendConfigurationOption("CipherString", QByteArray("DEFAULT@SECLEVEL=0"));
    return configuration;
}

void trustTestAuthority() {
    qputenv("SSL_CERT_FILE", QFile::encodeName(testCertificatePath(QStringLiteral("trusted-ca"))));
}
