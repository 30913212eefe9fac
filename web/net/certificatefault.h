#pragma once

#include <QString>

class QSslCertificate;

// What was wrong with a peer's certificate, as both Qt's and OpenSSL's codes come
// down to it, so that every TLS client of the program words a refusal the same way.
enum class CertificateFault {
    NotForHost,
    Expired,
    NotYetValid,
    UntrustedIssuer,
    WeakKey,
    WeakSignature,
    Other, // said in the TLS library's own words
};

// "TLS: " and the cause.
QString tlsFailureMessage(const QString &cause);
bool isTlsFailureMessage(const QString &message);

// The refusal of the certificate the fault was found in, for the host asked for, in
// words a user can act on; otherText is the library's text, used for Other.
QString certificateFaultMessage(CertificateFault fault, const QSslCertificate &certificate,
                                const QString &host, const QString &otherText);
