// The host name rule against a reference that compares label lists instead of suffixes.
// Input: the host on the first line, then one name a line: "d" DNS name, "i" IP address,
// anything else the common name (the last one counts).
#include "fuzz/fuzzcheck.h"
#include "web/net/certificatehostname.h"

#include <arpa/inet.h>

#include <algorithm>

namespace {

bool isAddress(const QByteArray &host) {
    unsigned char bytes[sizeof(in6_addr)];
    return !host.contains('\0') && (inet_pton(AF_INET, host.constData(), bytes) == 1 ||
                                    inet_pton(AF_INET6, host.constData(), bytes) == 1);
}

QList<QByteArray> labelsOf(QByteArray name) {
    if (name.endsWith('.'))
        name.chop(1);
    return name.isEmpty() ? QList<QByteArray>() : name.toLower().split('.');
}

bool referenceNameMatch(const QByteArray &pattern, const QByteArray &host) {
    const QList<QByteArray> want = labelsOf(pattern);
    const QList<QByteArray> have = labelsOf(host);
    if (want.isEmpty() || want.size() != have.size())
        return false;
    for (qsizetype i = 0; i < want.size(); ++i) {
        if (have[i].contains('*'))
            return false;
        const bool wildcard = i == 0 && want[i] == "*" && want.size() >= 3 && !have[i].isEmpty();
        if (!wildcard && want[i] != have[i])
            return false;
    }
    return true;
}

struct Names {
    QList<QByteArray> dns;
    QList<QByteArray> addresses;
    QByteArray commonName;
};

bool referenceMatch(const Names &names, const QByteArray &host) {
    if (isAddress(host)) {
        const QHostAddress wanted(QString::fromLatin1(host));
        return std::any_of(names.addresses.begin(), names.addresses.end(),
                           [&wanted](const QByteArray &address) {
                               return QHostAddress(QString::fromLatin1(address)) == wanted;
                           });
    }
    if (!names.dns.isEmpty() || !names.addresses.isEmpty())
        return std::any_of(names.dns.begin(), names.dns.end(),
                           [&host](const QByteArray &name) { return referenceNameMatch(name, host); });
    return referenceNameMatch(names.commonName, host);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // Names in certificates and hosts in entries are ASCII: Latin-1 keeps every byte one character.
    const QList<QByteArray> lines = fuzzBytes(data, size).split('\n');
    const QByteArray host = lines.first();
    Names reference;
    CertificateNames names;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray name = lines[i].mid(1);
        if (lines[i].startsWith('d')) {
            reference.dns.append(name);
            names.dnsNames.append(QString::fromLatin1(name));
        } else if (lines[i].startsWith('i')) {
            // As Qt gives them: addresses that it could read.
            if (QHostAddress(QString::fromLatin1(name)).isNull() || !isAddress(name))
                continue;
            reference.addresses.append(name);
            names.ipAddresses.append(QHostAddress(QString::fromLatin1(name)));
        } else {
            reference.commonName = name;
            names.commonName = QString::fromLatin1(name);
        }
    }
    const bool verdict = certificateNamesMatchHost(names, QString::fromLatin1(host));
    fuzzCheck(verdict == referenceMatch(reference, host), "the verdict is the reference's");
    if (!isAddress(host) && !host.endsWith('.'))
        fuzzCheck(certificateNamesMatchHost(names, QString::fromLatin1(host + '.')) == verdict,
                  "one trailing dot on the host changes nothing");
    fuzzCheck(certificateNamesMatchHost(names, QString::fromLatin1(host.toUpper())) == verdict,
              "ASCII letter case changes nothing");
    return 0;
}
