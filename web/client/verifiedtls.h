#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

// TLS 1.2 or newer with the peer's certificate always verified against exactly
// these authorities (TrustedAuthorities' list). The host name is ours to check:
// Qt's own rule is looser than certificateMatchesHost.
QSslConfiguration verifiedTlsConfiguration(const QList<QSslCertificate> &authorities);
