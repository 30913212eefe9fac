#include "web/client/tlsmessage.h"

#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>

namespace {

// OpenSSL refuses these by its security level; Qt knows neither and calls them unknown.
constexpr int kWeakestKeyBits = 2048;

const QLatin1String kPrefix("TLS: ");

QString withPrefix(const QString &text) {
    return kPrefix + text;
}

QString subjectOf(const QSslCertificate &certificate) {
    const QStringList names = certificate.subjectInfo(QSslCertificate::CommonName);
    return names.isEmpty() ? certificate.subjectDisplayName() : names.last();
}

QString issuerOf(const QSslCertificate &certificate) {
    const QStringList names = certificate.issuerInfo(QSslCertificate::CommonName);
    return names.isEmpty() ? certificate.issuerDisplayName() : names.last();
}

bool hasWeakSignature(const QSslCertificate &certificate) {
    static const QRegularExpression weakDigest(QStringLiteral("Signature Algorithm: *(sha1|md5|md2|md4)"),
                                               QRegularExpression::CaseInsensitiveOption);
    return weakDigest.match(certificate.toText()).hasMatch();
}

QString unspecifiedMessage(const QSslError &error) {
    const QSslCertificate &certificate = error.certificate();
    const QSslKey key = certificate.publicKey();
    if (!key.isNull() && key.algorithm() != QSsl::Ec && key.length() < kWeakestKeyBits)
        return QStringLiteral("weak key (%1 bits) in the certificate of %2; 2048 bits or more are needed")
            .arg(key.length())
            .arg(subjectOf(certificate));
    if (hasWeakSignature(certificate))
        return QStringLiteral("weak signature (SHA-1 or older) on the certificate of %1")
            .arg(subjectOf(certificate));
    return error.errorString();
}

QString messageOf(const QSslError &error, const QString &host) {
    const QSslCertificate &certificate = error.certificate();
    const QString day = QStringLiteral("yyyy-MM-dd");
    switch (error.error()) {
    case QSslError::HostNameMismatch:
        return QStringLiteral("the certificate is not issued for %1").arg(host);
    case QSslError::CertificateExpired:
        return QStringLiteral("the certificate of %1 expired on %2")
            .arg(subjectOf(certificate), certificate.expiryDate().toUTC().toString(day));
    case QSslError::CertificateNotYetValid:
        return QStringLiteral("the certificate of %1 is not valid before %2")
            .arg(subjectOf(certificate), certificate.effectiveDate().toUTC().toString(day));
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::CertificateUntrusted:
        return QStringLiteral("untrusted issuer %1 (not among the system's authorities or SSL_CERT_FILE's)")
            .arg(issuerOf(certificate));
    case QSslError::UnspecifiedError:
        return unspecifiedMessage(error);
    default:
        return error.errorString();
    }
}

} // namespace

QString certificateRefusalMessage(const QList<QSslError> &errors, const QString &host) {
    return withPrefix(errors.isEmpty() ? QSslError().errorString() : messageOf(errors.first(), host));
}

QString handshakeFailureMessage(const QString &description) {
    // "error:0A000102:SSL routines::unsupported protocol": only the last part says something.
    static const QRegularExpression code(QStringLiteral("error:[0-9A-Fa-f]+:[^:]*:[^:]*:"));
    QString text = description;
    text.remove(code);
    static const QRegularExpression version(
        QStringLiteral("unsupported protocol|protocol version|wrong version"),
        QRegularExpression::CaseInsensitiveOption);
    if (version.match(text).hasMatch())
        return withPrefix(
            QStringLiteral("protocol version refused: the server offers no TLS 1.2 or newer (%1)")
                .arg(text.section(QStringLiteral(": "), -1)));
    return withPrefix(text);
}

QString handshakeTimedOutMessage() {
    return withPrefix(QStringLiteral("handshake timed out"));
}

bool isTlsFailureMessage(const QString &message) {
    return message.startsWith(kPrefix);
}
