/*
 * Checks how a line of text becomes a GET request and what follows from the parsed result.
 * parseRequestEntry() looks for the first "://" in an entry and derives TLS, host, port and target
 * from the text around it. Other tests take its result further, to the request bytes and to the
 * question whether an open connection may serve the next entry. A last table checks which hosts
 * get an address without a resolver.
 */
#include "web/client/getrequest.h"
#include "web/client/httprequesttarget.h"
#include "web/net/hostaddress.h"

#include <QTest>

namespace {
// The time contains colons but no "://", so it must not disturb the search for the scheme. The
// blank at the end separates it from the scheme name.
const QByteArray kStamp = QByteArrayLiteral("21.03.2026 14:05:09 ");
}

class TestHttpRequestTarget final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void entryRules_data() {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("portNamed");
        QTest::addColumn<QByteArray>("target");

        // The host keeps its letter case and the query stays, while the fragment is cut off.
        QTest::newRow("named port and fragment")
            << kStamp + "http://H:8080/a/b.php?x=1#top" << QByteArray("H") << 8080 << true
            << QByteArray("/a/b.php?x=1");
        QTest::newRow("command echo")
            << kStamp.trimmed() + " > http://h/x" << QByteArray("h") << 80 << false << QByteArray("/x");
        QTest::newRow("ends after host")
            << kStamp + "http://Host.Example" << QByteArray("Host.Example") << 80 << false << QByteArray("/");
        QTest::newRow("ends after port")
            << kStamp + "http://h:81" << QByteArray("h") << 81 << true << QByteArray("/");
        // An empty port falls back to 80 and counts as not named, which matters later because
        // connection reuse asks for a named port.
        QTest::newRow("empty port") << kStamp + "http://h:/a" << QByteArray("h") << 80 << false
                                    << QByteArray("/a");
        QTest::newRow("port not numeric")
            << kStamp + "http://h:8o/a" << QByteArray("h") << 80 << false << QByteArray("/a");
        // 65535 is the largest port. A number outside 1 to 65535 is treated like text that is no
        // number: default port, not named.
        QTest::newRow("port out of range")
            << kStamp + "http://h:65536/" << QByteArray("h") << 80 << false << QByteArray("/");
        QTest::newRow("port zero") << kStamp + "http://h:0/" << QByteArray("h") << 80 << false
                                   << QByteArray("/");
        // The value counts, not the number of digits, so seven digits still name port 80.
        QTest::newRow("leading zeros")
            << kStamp + "http://h:0000080/" << QByteArray("h") << 80 << true << QByteArray("/");
        // The port text runs from the first colon to the slash. "1:2" is no number, so the 1 is
        // not used either.
        QTest::newRow("second colon is port text")
            << kStamp + "http://h:1:2/" << QByteArray("h") << 80 << false << QByteArray("/");
        QTest::newRow("blank in query")
            << kStamp + "http://h/q?a=b c" << QByteArray("h") << 80 << false << QByteArray("/q?a=b c");
        // The fragment is looked for behind the last slash, here in "c#d". The earlier '#' lies
        // before that slash and stays in the target.
        QTest::newRow("# before the last slash stays")
            << kStamp + "http://h/a#b/c#d" << QByteArray("h") << 80 << false << QByteArray("/a#b/c");
        QTest::newRow("# right after the last slash")
            << kStamp + "http://h/a/#x" << QByteArray("h") << 80 << false << QByteArray("/a/");
        // Backslashes count as slashes everywhere, also in the "://" itself, and the target is
        // sent with forward slashes.
        QTest::newRow("backslashes") << kStamp + "http:\\\\h:82\\a\\b" << QByteArray("h") << 82 << true
                                     << QByteArray("/a/b");
        // Raw line ends would break the request line in two, so they go out as %0D and %0A. The
        // pair at the end of the entry is encoded as well, not trimmed.
        QTest::newRow("CR and LF encoded")
            << kStamp + "http://h/a\rb\nc\r\n"
            << QByteArray("h") << 80 << false << QByteArray("/a%0Db%0Ac%0D%0A");
        // The host ends at the colon after X and becomes "h%0D%0AX", so it can't add a header line
        // of its own. The text " y" is no number, which leaves port 80.
        QTest::newRow("CR and LF in the host")
            << kStamp + "http://h\r\nX: y/a" << QByteArray("h%0D%0AX") << 80 << false << QByteArray("/a");
        QTest::newRow("only the first :// counts") << kStamp + "http://h/r?u=http://o/p" << QByteArray("h")
                                                   << 80 << false << QByteArray("/r?u=http://o/p");
        // The text in front of the scheme takes no part in the result, so its CR turns up nowhere.
        QTest::newRow("CR before :// stays in the scheme part")
            << QByteArray("a\rb http://h/") << QByteArray("h") << 80 << false << QByteArray("/");
        // Existing escapes are not escaped again, and the byte above 127 is passed on as it is.
        QTest::newRow("percent signs and bytes unchanged")
            << kStamp + "http://h/%41\xe4" << QByteArray("h") << 80 << false << QByteArray("/%41\xe4");
        // An empty host is still a parsed request; parsing fails just where "://" is missing.
        QTest::newRow("empty host") << kStamp + "http:///a" << QByteArray() << 80 << false
                                    << QByteArray("/a");
    }

    void entryRules() {
        QFETCH(QByteArray, entry);
        QFETCH(QByteArray, host);
        QFETCH(int, port);
        QFETCH(bool, portNamed);
        QFETCH(QByteArray, target);

        // The result has to be tested before it is used, since an entry without "://" gives none.
        const auto request = parseRequestEntry(entry);
        QVERIFY(request);
        QCOMPARE(request->host, host);
        QCOMPARE(int(request->port), port);
        QCOMPARE(request->portNamed, portNamed);
        QCOMPARE(request->target, target);
    }

    // The scheme is the name directly before the first "://". It selects TLS when it reads https
    // in any letter case, and the default port follows from it: 443 with TLS, 80 without.
    void schemeChoosesTls_data() {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<int>("port");

        QTest::newRow("http") << kStamp + "http://h/a" << false << 80;
        QTest::newRow("https, port 443") << kStamp + "https://example.com/a" << true << 443;
        QTest::newRow("https, named port") << kStamp + "https://h:8443/" << true << 8443;
        QTest::newRow("HTTPS") << kStamp + "HTTPS://h/" << true << 443;
        QTest::newRow("command echo") << kStamp.trimmed() + " > https://h/" << true << 443;
        QTest::newRow("scheme alone") << QByteArray("https://h/") << true << 443;
        QTest::newRow("after a slash") << QByteArray("x/https://h/") << true << 443;
        QTest::newRow("backslashes") << kStamp + "https:\\\\h\\" << true << 443;
        // Letters, digits, '+', '-' and '.' can be part of a scheme name, so in this and the next
        // four rows https is the tail of another name and the entry stays plain. A blank, a slash
        // or a non-ASCII byte ends the name instead.
        QTest::newRow("letter before") << kStamp + "xhttps://h/" << false << 80;
        QTest::newRow("digit before") << kStamp + "1https://h/" << false << 80;
        QTest::newRow("plus before") << kStamp + "git+https://h/" << false << 80;
        QTest::newRow("minus before") << kStamp + "a-https://h/" << false << 80;
        QTest::newRow("dot before") << kStamp + "a.https://h/" << false << 80;
        QTest::newRow("https later, after the first ://")
            << kStamp + "http://h/r?u=https://o/" << false << 80;
        QTest::newRow("non-ASCII byte before") << kStamp + "\xe4https://h/" << true << 443;
        QTest::newRow("httpss") << kStamp + "httpss://h/" << false << 80;
    }

    void schemeChoosesTls() {
        QFETCH(QByteArray, entry);
        QFETCH(bool, tls);
        QFETCH(int, port);
        const auto request = parseRequestEntry(entry);
        QVERIFY(request);
        QCOMPARE(request->tls, tls);
        QCOMPARE(int(request->port), port);
    }

    void entryWithoutSchemeNamesNoHost() {
        QVERIFY(!parseRequestEntry(kStamp + "127.0.0.1/x"));
        QVERIFY(!parseRequestEntry(QByteArray()));
    }

    // The named port 8080 does not appear in the Host line, the blank in the target is sent raw,
    // and https leaves no trace in the bytes. The comparison is exact, so order, spelling and
    // blanks of the headers are fixed.
    void requestBytes() {
        const auto request = parseRequestEntry(kStamp + "https://Example.COM:8080/a b?c#d");
        QVERIFY(request);
        QCOMPARE(getRequestBytes(*request),
                 QByteArray("GET /a b?c HTTP/1.1\r\n"
                            "Host: Example.COM\r\n"
                            "Accept: text/html, */*\r\n"
                            "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                            "\r\n"));
    }

    // The column "open" is the entry that opened the connection, "next" the one that would like to
    // use it. Reuse needs the same TLS choice, host and port, and a port written out in the next
    // entry.
    void connectionReuse_data() {
        QTest::addColumn<QByteArray>("next");
        QTest::addColumn<bool>("reused");
        QTest::addColumn<QByteArray>("open");

        QTest::newRow("same host, port named")
            << QByteArray("http://Host.example:8080/") << true << QByteArray("http://Host.example:8080/");
        QTest::newRow("host in other letter case")
            << QByteArray("http://HOST.EXAMPLE:8080/x") << true << QByteArray("http://Host.example:8080/");
        QTest::newRow("other port") << QByteArray("http://Host.example:8081/") << false
                                    << QByteArray("http://Host.example:8080/");
        QTest::newRow("other host") << QByteArray("http://other.example:8080/") << false
                                    << QByteArray("http://Host.example:8080/");
        // Even where the default port is the one the connection went to.
        QTest::newRow("default port not named")
            << QByteArray("http://h/") << false << QByteArray("http://h/");
        // The rule about naming looks at the next entry alone: the connection was opened without a
        // named port and may still be reused.
        QTest::newRow("default port named") << QByteArray("http://h:80/") << true << QByteArray("http://h/");
        QTest::newRow("TLS, port named") << QByteArray("https://h:443/") << true << QByteArray("https://h/");
        QTest::newRow("TLS, port not named") << QByteArray("https://h/") << false << QByteArray("https://h/");
        // Host and port are equal here, so the differing use of TLS alone prevents reuse.
        QTest::newRow("plain after TLS")
            << QByteArray("http://h:8443/") << false << QByteArray("https://h:8443/");
        QTest::newRow("TLS after plain")
            << QByteArray("https://h:8080/") << false << QByteArray("http://h:8080/");
    }

    void connectionReuse() {
        QFETCH(QByteArray, next);
        QFETCH(bool, reused);
        QFETCH(QByteArray, open);
        const auto request = parseRequestEntry(next);
        const auto opened = parseRequestEntry(open);
        QVERIFY(request && opened);
        // The order of the arguments matters, because the two entries are not treated alike:
        // swapping them would turn the "default port named" row around.
        QCOMPARE(mayReuseConnection(*request, *opened), reused);
    }

    // A host that is localhost or four decimal parts from 0 to 255 gets its address at once.
    // Anything else gives no value and is left to the resolver.
    void hostAddress_data() {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QString>("address"); // empty: needs the resolver

        QTest::newRow("localhost") << QByteArray("localhost") << QStringLiteral("127.0.0.1");
        QTest::newRow("LocalHost") << QByteArray("LocalHost") << QStringLiteral("127.0.0.1");
        QTest::newRow("dotted") << QByteArray("192.168.1.20") << QStringLiteral("192.168.1.20");
        // A leading zero does not make the part octal: 010 is 10, not 8.
        QTest::newRow("dotted, leading zero") << QByteArray("10.0.0.010") << QStringLiteral("10.0.0.10");
        QTest::newRow("part too large") << QByteArray("10.0.0.256") << QString();
        // Some address parsers accept three parts and fill in the missing one; here such a host
        // counts as a name.
        QTest::newRow("three parts") << QByteArray("10.0.1") << QString();
        QTest::newRow("empty part") << QByteArray("10..0.1") << QString();
        QTest::newRow("name") << QByteArray("example.com") << QString();
        QTest::newRow("localhost with a dot") << QByteArray("localhost.") << QString();
    }

    void hostAddress() {
        QFETCH(QByteArray, host);
        QFETCH(QString, address);
        const auto result = addressWithoutLookup(host);
        // Both sides have to agree on whether there is an address, so a row with an empty address
        // fails if one is found after all.
        QCOMPARE(result.has_value(), !address.isEmpty());
        if (result)
            QCOMPARE(result->toString(), address);
    }
};

QTEST_GUILESS_MAIN(TestHttpRequestTarget)
#include "tst_httprequesttarget.moc"
