#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

class QSslCertificate;

// The names a server certificate is issued for.
struct CertificateNames {
    QStringList dnsNames;            // its DNS subject alternative names
    QList<QHostAddress> ipAddresses; // its IP address subject alternative names
    QString commonName;              // the subject's last common name; empty when it has none
};

CertificateNames certificateNames(const QSslCertificate &certificate);

// Whether the certificate is issued for the host asked for, by the rule curl applies
// (RFC 6125): when there are alternative names (DNS or IP) only they count, else the
// common name; "*" stands for exactly one whole left-most label of a name with at
// least three labels and never for an address; letter case (ASCII) and one trailing
// dot on either side are ignored. A host written as an IPv4 or IPv6 address
// (without brackets) matches only an equal IP address name. Pure; any thread.
bool certificateNamesMatchHost(const CertificateNames &names, const QString &host);

bool certificateMatchesHost(const QSslCertificate &certificate, const QString &host);

// The host as it goes into the TLS server name: without its one trailing dot.
QString serverNameOfHost(const QString &host);
