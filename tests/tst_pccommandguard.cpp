#include "web/server/pccommandguard.h"

#include "web/server/httprequestreader.h"

#include <QTest>

class TestPcCommandGuard final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void guard_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("dispatcher");
        QTest::addColumn<QByteArray>("refusal"); // a word of the reason; empty: the commands may run

        const QString loopback = QStringLiteral("127.0.0.1");
        const QString foreign = QStringLiteral("192.168.1.20");
        const QByteArray allowed;
        const QByteArray notHere = "only from this computer";
        const QByteArray badHost = "Host header";
        const QByteArray page = "web page";
        const QByteArray browser = "browser";
        const auto pc = [](const QByteArray &headers) {
            return "GET /?LED=1&+cmd:run:x HTTP/1.1\r\n" + headers + "\r\n";
        };

        QTest::newRow("board commands from anywhere")
            << QByteArray("GET /?LED=1&CMD:run:x HTTP/1.1\r\nHost: evil.example\r\nOrigin: "
                          "http://evil.example\r\n\r\n")
            << foreign << true << allowed;
        QTest::newRow("curl") << pc("Host: 127.0.0.1:8080\r\nUser-Agent: curl/7.88.1\r\n") << loopback
                              << false << allowed;
        QTest::newRow("wget") << pc("Host: localhost\r\nUser-Agent: Wget/1.21.3\r\n") << loopback << false
                              << allowed;
        QTest::newRow("Mozilla inside a user agent")
            << pc("Host: localhost\r\nUser-Agent: script (like Mozilla/5.0)\r\n") << loopback << false
            << allowed;
        QTest::newRow("localhost in any case, no port")
            << pc("Host: LocalHost\r\n") << loopback << false << allowed;
        QTest::newRow("other loopback address")
            << pc("Host: 127.8.9.10:1\r\n") << QStringLiteral("127.0.0.2") << false << allowed;
        QTest::newRow("IPv6 loopback")
            << pc("Host: [::1]:8080\r\n") << QStringLiteral("::1") << false << allowed;
        QTest::newRow("IPv4-mapped loopback peer")
            << pc("Host: [::ffff:127.0.0.1]\r\n") << QStringLiteral("::ffff:127.0.0.1") << false << allowed;
        QTest::newRow("host from an absolute target")
            << QByteArray("POST http://localhost:8080/ HTTP/1.1\r\nContent-Length: 11\r\n\r\ncmd:play:x ")
            << loopback << false << allowed;

        QTest::newRow("foreign peer") << pc("Host: 127.0.0.1\r\n") << foreign << false << notHere;
        QTest::newRow("foreign IPv4-mapped peer")
            << pc("Host: 127.0.0.1\r\n") << QStringLiteral("::ffff:10.0.0.1") << false << notHere;
        QTest::newRow("the dispatcher's connection")
            << pc("Host: 127.0.0.1\r\n") << loopback << true << QByteArray("own requests");
        QTest::newRow("no Host") << pc({}) << loopback << false << badHost;
        QTest::newRow("foreign Host") << pc("Host: evil.example\r\n") << loopback << false << badHost;
        QTest::newRow("loopback-like name")
            << pc("Host: 127.0.0.1.evil.example\r\n") << loopback << false << badHost;
        QTest::newRow("localhost subdomain")
            << pc("Host: localhost.evil.example\r\n") << loopback << false << badHost;
        QTest::newRow("bad port") << pc("Host: localhost:80x\r\n") << loopback << false << badHost;
        QTest::newRow("IPv6 without brackets") << pc("Host: ::1\r\n") << loopback << false << badHost;
        QTest::newRow("other IPv6 address") << pc("Host: [::2]\r\n") << loopback << false << badHost;
        QTest::newRow("Origin") << pc("Host: 127.0.0.1\r\nOrigin: http://127.0.0.1:8080\r\n") << loopback
                                << false << page;
        QTest::newRow("empty Origin") << pc("Host: 127.0.0.1\r\nOrigin:\r\n") << loopback << false << page;
        QTest::newRow("Referer") << pc("Host: 127.0.0.1\r\nReferer: http://127.0.0.1/\r\n") << loopback
                                 << false << page;
        QTest::newRow("cross-site fetch")
            << pc("Host: 127.0.0.1\r\nsec-fetch-site: cross-site\r\n") << loopback << false << browser;
        QTest::newRow("same-origin fetch")
            << pc("Host: 127.0.0.1\r\nSec-Fetch-Site: same-origin\r\n") << loopback << false << browser;
        // A typed address, a bookmark or a redirect that the browser followed by itself.
        QTest::newRow("typed address")
            << pc("Host: 127.0.0.1:8080\r\nSec-Fetch-Site: none\r\n") << loopback << false << browser;
        for (const char *name : {"Sec-Fetch-Site", "Sec-Fetch-Mode", "Sec-Fetch-Dest", "sec-fetch-user"})
            QTest::addRow("%s alone, empty", name)
                << pc("Host: 127.0.0.1\r\n" + QByteArray(name) + ":\r\n") << loopback << false << browser;
        QTest::newRow("Mozilla user agent")
            << pc("Host: localhost\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n") << loopback << false
            << browser;
        QTest::newRow("Mozilla as the second user agent")
            << pc("Host: localhost\r\nUser-Agent: curl/7.88.1\r\nuser-agent: Mozilla/5.0\r\n") << loopback
            << false << browser;
    }

    void guard() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, peer);
        QFETCH(bool, dispatcher);
        QFETCH(QByteArray, refusal);

        HttpRequestReader reader;
        // The request is read only after the reader reports it complete; a row with malformed or
        // unfinished bytes fails here, not in the guard.
        QCOMPARE(reader.feed(bytes), HttpRequestReader::Status::Complete);
        const std::optional<QByteArray> reason =
            pcCommandRefusal(reader.request(), QHostAddress(peer), dispatcher);
        // A reason must be present exactly when the row expects one, so a wrongly allowed request
        // fails here and the text check below may be skipped without a reason.
        QCOMPARE(reason.has_value(), !refusal.isEmpty());
        if (reason)
            QVERIFY2(reason->contains(refusal), reason->constData());
    }
};

QTEST_GUILESS_MAIN(TestPcCommandGuard)
#include "tst_pccommandguard.moc"
