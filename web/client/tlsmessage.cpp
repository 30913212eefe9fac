#include "web/client/tlsmessage.h"

#include "web/net/certificatefault.h"

#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>

namespace {

// OpenSSL refuses these by its security level; Qt knows neither and calls them unknown.
constexpr int kWeakestKeyBits = 2048;

bool hasWeakSignature(const QSslCertificate &certificate) {
    static const QRegularExpression weakDigest(QStringLiteral("Signature Algorithm: *(sha1|md5|md2|md4)"),
                                               QRegularExpression::CaseInsensitiveOption);
    return weakDigest.match(certificate.toText()).hasMatch();
}

CertificateFault unspecifiedFaultOf(const QSslCertificate &certificate) {
    const QSslKey key = certificate.publicKey();
    if (!key.isNull() && key.algorithm() != QSsl::Ec && key.length() < kWeakestKeyBits)
        return CertificateFault::WeakKey;
    if (hasWeakSignature(certificate))
        return CertificateFault::WeakSignature;
    return CertificateFault::Other;
}

CertificateFault faultOf(const QSslError &error) {
    switch (error.error()) {
    case QSslError::HostNameMismatch:
        return CertificateFault::NotForHost;
    case QSslError::CertificateExpired:
        return CertificateFault::Expired;
    case QSslError::CertificateNotYetValid:
        return CertificateFault::NotYetValid;
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::CertificateUntrusted:
        return CertificateFault::UntrustedIssuer;
    case QSslError::UnspecifiedError:
        return unspecifiedFaultOf(error.certificate());
    default:
        return CertificateFault::Other;
    }
}

} // namespace

QString certificateRefusalMessage(const QList<QSslError> &errors, const QString &host) {
    const QSslError error = errors.isEmpty() ? QSslError() : errors.first();
    return certificateFaultMessage(faultOf(error), error.certificate(), host, error.errorString());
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
        return tlsFailureMessage(
            QStringLiteral("protocol version refused: the server offers no TLS 1.2 or newer (%1)")
                .arg(text.section(QStringLiteral(": "), -1)));
    return tlsFailureMessage(text);
}

QString handshakeTimedOutMessage() {
    return tlsFailureMessage(QStringLiteral("handshake timed out"));
}
