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

QByteArray distinctCopiesOf(const QString &authorityPath, int count) {
    const QSslCertificate authority = QSslCertificate::fromPath(authorityPath).first();
    const QByteArray der = authority.toDer();
    const QByteArray serial = QByteArray::fromHex(authority.serialNumber().replace(':', ""));
    const qsizetype last = der.indexOf(serial) + serial.size() - 1;
    QByteArray bundle;
    for (int copy = 0; copy < count; ++copy) {
        QByteArray changed = der;
        changed[last] = char(copy & 0xff);
        changed[last - 1] = char(copy >> 8 & 0xff);
        const QByteArray base64 = changed.toBase64();
        bundle += "-----BEGIN CERTIFICATE-----\n";
        for (qsizetype at = 0; at < base64.size(); at += 64)
            bundle += base64.mid(at, 64) + '\n';
        bundle += "-----END CERTIFICATE-----\n";
    }
    return bundle;
}
