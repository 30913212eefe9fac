#include "tests/support/testcertificates.h"
#include "web/net/certificatehostname.h"

#include <QSslCertificate>
#include <QTest>

namespace {

CertificateNames dnsNames(const QStringList &names) {
    return {names, {}, QStringLiteral("Some Common Name")};
}

CertificateNames commonNameOnly(const QString &name) {
    return {{}, {}, name};
}

} // namespace

// The host name rule as a pure function: the verdicts of RFC 6125 and of curl.
class TestCertificateHostName final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void verdicts_data() {
        QTest::addColumn<CertificateNames>("names");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("matches");

        const auto dns = [](const char *name) { return dnsNames({QString::fromLatin1(name)}); };
        QTest::newRow("exact name") << dns("www.example.com") << "www.example.com" << true;
        QTest::newRow("another name") << dns("www.example.com") << "mail.example.com" << false;
        QTest::newRow("ASCII case ignored") << dns("WWW.Example.COM") << "www.example.com" << true;
        QTest::newRow("no Unicode case folding")
            << dns("\u00c4.example.com") << "\u00e4.example.com" << false;
        QTest::newRow("trailing dot, host") << dns("www.example.com") << "www.example.com." << true;
        QTest::newRow("trailing dot, name") << dns("www.example.com.") << "www.example.com" << true;
        QTest::newRow("trailing dot, both") << dns("www.example.com.") << "www.example.com." << true;
        QTest::newRow("two trailing dots") << dns("www.example.com") << "www.example.com.." << false;
        QTest::newRow("suffix is not a match") << dns("example.com") << "www.example.com" << false;
        QTest::newRow("empty name") << dns("") << "" << false;

        QTest::newRow("wildcard, one label") << dns("*.example.com") << "foo.example.com" << true;
        QTest::newRow("wildcard, case") << dns("*.EXAMPLE.com") << "Foo.Example.Com" << true;
        QTest::newRow("wildcard, trailing dot") << dns("*.example.com") << "foo.example.com." << true;
        QTest::newRow("wildcard, two labels") << dns("*.example.com") << "bar.foo.example.com" << false;
        QTest::newRow("wildcard, no label") << dns("*.example.com") << "example.com" << false;
        QTest::newRow("wildcard, empty label") << dns("*.example.com") << ".example.com" << false;
        QTest::newRow("partial wildcard, prefix") << dns("f*.example.com") << "foo.example.com" << false;
        QTest::newRow("partial wildcard, suffix") << dns("*o.example.com") << "foo.example.com" << false;
        QTest::newRow("partial wildcard, inside") << dns("b*z.example.com") << "baz.example.com" << false;
        QTest::newRow("two wildcards") << dns("*.*.example.com") << "a.b.example.com" << false;
        QTest::newRow("wildcard in an inner label") << dns("www.*.com") << "www.example.com" << false;
        QTest::newRow("wildcard for a top-level domain") << dns("*.com") << "example.com" << false;
        QTest::newRow("wildcard alone") << dns("*") << "localhost" << false;
        QTest::newRow("wildcard before a trailing dot") << dns("*.com.") << "example.com" << false;
        QTest::newRow("wildcard for an address") << dns("*.0.0.1") << "127.0.0.1" << false;
        QTest::newRow("a star in the host") << dns("*.example.com") << "*.example.com" << false;

        QTest::newRow("DNS names only, common name ignored")
            << CertificateNames{{QStringLiteral("other.example")}, {}, QStringLiteral("localhost")}
            << "localhost" << false;
        QTest::newRow("an IP name also ends the common name")
            << CertificateNames{{}, {QHostAddress(QStringLiteral("10.0.0.1"))}, QStringLiteral("localhost")}
            << "localhost" << false;
        QTest::newRow("common name alone")
            << commonNameOnly(QStringLiteral("localhost")) << "localhost" << true;
        QTest::newRow("common name alone, wildcard")
            << commonNameOnly(QStringLiteral("*.example.com")) << "foo.example.com" << true;
        QTest::newRow("common name alone, partial wildcard")
            << commonNameOnly(QStringLiteral("f*.example.com")) << "foo.example.com" << false;
        QTest::newRow("no names at all") << CertificateNames{} << "localhost" << false;

        const CertificateNames addresses{
            {QStringLiteral("127.0.0.1"), QStringLiteral("::1")},
            {QHostAddress(QStringLiteral("192.0.2.7")), QHostAddress(QStringLiteral("2001:db8::1"))},
            QStringLiteral("127.0.0.1")};
        QTest::newRow("IPv4 among the IP names") << addresses << "192.0.2.7" << true;
        QTest::newRow("IPv6 among the IP names") << addresses << "2001:DB8:0:0::1" << true;
        QTest::newRow("IPv4 only as a DNS name and common name") << addresses << "127.0.0.1" << false;
        QTest::newRow("IPv6 only as a DNS name") << addresses << "::1" << false;
        QTest::newRow("IPv4 as IPv6 is another address") << addresses << "::ffff:192.0.2.7" << false;
        QTest::newRow("address alone in the common name")
            << commonNameOnly(QStringLiteral("127.0.0.1")) << "127.0.0.1" << false;
        QTest::newRow("a short address form is a name")
            << dnsNames({QStringLiteral("127.1")}) << "127.1" << true;
    }

    void verdicts() {
        QFETCH(CertificateNames, names);
        QFETCH(QString, host);
        QFETCH(bool, matches);
        QCOMPARE(certificateNamesMatchHost(names, host), matches);
    }

    // The names as Qt reads them out of a certificate.
    void namesOfACertificate() {
        const QList<QSslCertificate> certificates =
            QSslCertificate::fromPath(testCertificatePath(QStringLiteral("server")));
        QCOMPARE(certificates.size(), 1);
        const CertificateNames names = certificateNames(certificates.first());
        QCOMPARE(names.dnsNames, QStringList{QStringLiteral("localhost")});
        QCOMPARE(names.ipAddresses, QList<QHostAddress>{QHostAddress(QHostAddress::LocalHost)});
        QCOMPARE(names.commonName, QStringLiteral("Borvane Gateway test server"));
    }
};

QTEST_GUILESS_MAIN(TestCertificateHostName)
#include "tst_certificatehostname.moc"
