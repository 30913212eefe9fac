#pragma once

#include <QSslConfiguration>
#include <QString>

// The certificates of tests/data/tls (make_certificates.sh there tells what each is).
QString testCertificatePath(const QString &name);

// A server that shows the named certificate, with its key.
QSslConfiguration testServerConfiguration(const QString &name);

// SSL_CERT_FILE names the test authority for the HTTP clients made from now on.
void trustTestAuthority();

// A PEM bundle of copies of the authority that a certificate store tells apart: other
// serial numbers. Their signatures no longer hold, which nothing checks of an
// authority that signs no certificate in use.
QByteArray distinctCopiesOf(const QString &authorityPath, int count);
