#pragma once

#include <QSslConfiguration>
#include <QString>

// The certificates of tests/data/tls (make_certificates.sh there tells what each is).
QString testCertificatePath(const QString &name);

// A server that shows the named certificate, with its key.
QSslConfiguration testServerConfiguration(const QString &name);

// SSL_CERT_FILE names the test authority for the HTTP clients made from now on.
void trustTestAuthority();
