#include "web/net/certificatefault.h"

#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>

namespace {

const QLatin1String kPrefix("TLS: ");

QString subjectOf(const QSslCertificate &certificate) {
    const QStringList names = certificate.subjectInfo(QSslCertificate::CommonName);
    return names.isEmpty() ? certificate.subjectDisplayName() : names.last();
}

QString issuerOf(const QSslCertificate &certificate) {
    const QStringList names = certificate.issuerInfo(QSslCertificate::CommonName);
    return names.isEmpty() ? certificate.issuerDisplayName() : names.last();
}

QString causeOf(CertificateFault fault, const QSslCertificate &certificate, const QString &host,
                const QString &otherText) {
    const QString day = QStringLiteral("yyyy-MM-dd");
    switch (fault) {
    case CertificateFault::NotForHost:
        return QStringLiteral("the certificate is not issued for %1").arg(host);
    case CertificateFault::Expired:
        return QStringLiteral("the certificate of %1 expired on %2")
            .arg(subjectOf(certificate), certificate.expiryDate().toUTC().toString(day));
    case CertificateFault::NotYetValid:
        return QStringLiteral("the certificate of %1 is not valid before %2")
            .arg(subjectOf(certificate), certificate.effectiveDate().toUTC().toString(day));
    case CertificateFault::UntrustedIssuer:
        return QStringLiteral("untrusted issuer %1 (not among the system's authorities or SSL_CERT_FILE's)")
            .arg(issuerOf(certificate));
    case CertificateFault::WeakKey:
        return QStringLiteral("weak key (%1 bits) in the certificate of %2; 2048 bits or more are needed")
            .arg(certificate.publicKey().length())
            .arg(subjectOf(certificate));
    case CertificateFault::WeakSignature:
        return QStringLiteral("weak signature (SHA-1 or older) on the certificate of %1")
            .arg(subjectOf(certificate));
    case CertificateFault::Other:
        break;
    }
    return otherText;
}

} // namespace

QString tlsFailureMessage(const QString &cause) {
    return kPrefix + cause;
}

bool isTlsFailureMessage(const QString &message) {
    return message.startsWith(kPrefix);
}

QString certificateFaultMessage(CertificateFault fault, const QSslCertificate &certificate,
                                const QString &host, const QString &otherText) {
    return tlsFailureMessage(causeOf(fault, certificate, host, otherText));
}
