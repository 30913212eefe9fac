#include "web/net/certificatehostname.h"

#include <QSslCertificate>

#include <arpa/inet.h>

#include <algorithm>

namespace {

bool isAddressLiteral(const QString &host) {
    const QByteArray text = host.toLatin1();
    unsigned char address[sizeof(in6_addr)];
    return !text.contains('\0') && (inet_pton(AF_INET, text.constData(), address) == 1 ||
                                    inet_pton(AF_INET6, text.constData(), address) == 1);
}

QStringView withoutTrailingDot(QStringView name) {
    return name.endsWith(u'.') ? name.chopped(1) : name;
}

// ASCII letters only: a name in a certificate is in its ASCII form, and a
// Unicode folding could make two different names equal.
bool equalIgnoringAsciiCase(QStringView a, QStringView b) {
    const auto lower = [](QChar c) { return c >= u'A' && c <= u'Z' ? QChar(c.unicode() + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&lower](QChar x, QChar y) { return lower(x) == lower(y); });
}

// A host holding "*" is no name, so a "*" that is not the wildcard matches nothing.
bool nameMatches(QStringView pattern, QStringView host) {
    pattern = withoutTrailingDot(pattern);
    host = withoutTrailingDot(host);
    if (pattern.isEmpty() || host.isEmpty() || host.contains(u'*'))
        return false;
    if (!pattern.startsWith(u"*."))
        return equalIgnoringAsciiCase(pattern, host);
    // The wildcard needs two more labels after it, or it would stand for a whole domain.
    const QStringView parent = pattern.mid(1);
    const qsizetype hostLabelEnd = host.indexOf(u'.');
    return parent.indexOf(u'.', 1) > 0 && hostLabelEnd > 0 &&
           equalIgnoringAsciiCase(host.mid(hostLabelEnd), parent);
}

} // namespace

CertificateNames certificateNames(const QSslCertificate &certificate) {
    const auto alternatives = certificate.subjectAlternativeNames();
    CertificateNames names;
    names.dnsNames = alternatives.values(QSsl::AlternativeNameEntryType::DnsEntry);
    for (const QString &address : alternatives.values(QSsl::AlternativeNameEntryType::IpAddressEntry))
        names.ipAddresses.append(QHostAddress(address));
    const QStringList commonNames = certificate.subjectInfo(QSslCertificate::CommonName);
    if (!commonNames.isEmpty())
        names.commonName = commonNames.last();
    return names;
}

bool certificateNamesMatchHost(const CertificateNames &names, const QString &host) {
    if (isAddressLiteral(host)) {
        const QHostAddress address(host);
        return std::any_of(names.ipAddresses.begin(), names.ipAddresses.end(),
                           [&address](const QHostAddress &named) {
                               return named.isEqual(address, QHostAddress::StrictConversion);
                           });
    }
    if (!names.dnsNames.isEmpty() || !names.ipAddresses.isEmpty())
        return std::any_of(names.dnsNames.begin(), names.dnsNames.end(),
                           [&host](const QString &name) { return nameMatches(name, host); });
    return nameMatches(names.commonName, host);
}

bool certificateMatchesHost(const QSslCertificate &certificate, const QString &host) {
    return certificateNamesMatchHost(certificateNames(certificate), host);
}

QString serverNameOfHost(const QString &host) {
    return withoutTrailingDot(host).toString();
}
