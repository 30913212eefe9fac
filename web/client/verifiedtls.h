#pragma once

#include <QSslConfiguration>
#include <QSslError>
#include <QString>

// TLS 1.2 or newer with the peer's certificate always verified, against the
// system's trusted certificates and those of the PEM file that SSL_CERT_FILE
// names, the variable that OpenSSL-based programs honour and Qt does not read.
QSslConfiguration verifiedTlsConfiguration();

// The status message of a failed handshake or a refused certificate.
QString tlsFailureMessage(const QString &description);
