#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

// TLS 1.2 or newer with the peer's certificate always verified, against the
// system's trusted certificates and those of the PEM file that SSL_CERT_FILE
// names, the variable that OpenSSL-based programs honour and Qt does not read.
QSslConfiguration verifiedTlsConfiguration();

// Whether a host written as an address is among the certificate's IP addresses;
// true for a host name. Qt accepts an address that a DNS name or the common name
// spells as text as well, which no address should match.
bool certificateCoversAddress(const QSslCertificate &certificate, const QString &host);

// The status message of a failed handshake or a refused certificate.
QString tlsFailureMessage(const QString &description);
