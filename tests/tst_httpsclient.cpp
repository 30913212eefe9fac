#include "tests/support/clientfetch.h"
#include "tests/support/scriptedhttpserver.h"
#include "tests/support/testcertificates.h"
#include "tests/support/testwait.h"
#include "web/client/httpclient.h"

#include <QSslSocket>
#include <QTcpServer>
#include <QTest>

#include <sys/socket.h>

using Then = ScriptedHttpServer::Then;

namespace {

const QByteArray kStamp = QByteArrayLiteral("21.03.2026 14:05:09 ");
const QByteArray kEmptyOk = QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
const QString kUntrustedTestAuthority =
    QStringLiteral("TLS: untrusted issuer Borvane Gateway test trusted-ca (not among the system's "
                   "authorities or SSL_CERT_FILE's)");

QByteArray entryFor(const ScriptedHttpServer &server, const QByteArray &rest,
                    const QByteArray &scheme = "https", const QByteArray &host = "127.0.0.1") {
    return kStamp + scheme + "://" + host + ':' + QByteArray::number(server.port()) + rest;
}

ScriptedHttpServer::Reply replyOf(const QByteArray &bytes, Then then = Then::StayOpen) {
    return {bytes, then};
}

} // namespace

// https entries against real TLS servers on loopback, with the test authority of tests/data/tls.
class TestHttpsClient final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(QSslSocket::supportsSsl());
        QCOMPARE(QSslSocket::activeBackend(), QStringLiteral("openssl"));
        trustTestAuthority();
    }

    void requestArrivesDecrypted_data() {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QByteArray>("scheme");
        QTest::newRow("dotted address, against the certificate's IP address")
            << QByteArray("127.0.0.1") << QByteArray("https");
        QTest::newRow("localhost in capitals, against its DNS name")
            << QByteArray("LocalHost") << QByteArray("HTTPS");
    }

    void requestArrivesDecrypted() {
        QFETCH(QByteArray, host);
        QFETCH(QByteArray, scheme);
        ScriptedHttpServer server(testServerConfiguration(QStringLiteral("server")));
        server.setDefaultReply(replyOf(kEmptyOk));
        HttpClient client;
        const FetchResult result =
            fetch(client, entryFor(server, "/update?key=SECRET&t=21.5#x", scheme, host));
        QVERIFY2(result.ok, qPrintable(result.message));
        QCOMPARE(server.connectionCount(), 1);
        QCOMPARE(server.received(0), expectedRequest("/update?key=SECRET&t=21.5", host));
    }

    void answersOverTls_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("then");
        QTest::addColumn<QString>("message"); // empty: success

        QTest::newRow("404") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone")
                             << int(Then::StayOpen) << QStringLiteral("404 Not Found");
        QTest::newRow("until the server closes")
            << QByteArray("HTTP/1.1 200 OK\r\n\r\n<html>the whole page</html>") << int(Then::Close)
            << QString();
        QTest::newRow("closed before a whole line") << QByteArray("HTTP/1.1 200") << int(Then::Close)
                                                    << QStringLiteral("Connection Closed Gracefully.");
        QTest::newRow("reset before the answer")
            << QByteArray() << int(Then::Reset)
            << QStringLiteral("Socket Error # 10054\r\nConnection reset by peer.");
    }

    void answersOverTls() {
        QFETCH(QByteArray, answer);
        QFETCH(int, then);
        QFETCH(QString, message);
        ScriptedHttpServer server(testServerConfiguration(QStringLiteral("server")));
        server.scriptConnection({replyOf(answer, Then(then))});
        HttpClient client;
        const FetchResult result = fetch(client, entryFor(server, "/a"));
        QCOMPARE(result.message, message);
        QCOMPARE(result.ok, message.isEmpty());
    }

    void badCertificateIsRefusedBeforeTheRequest_data() {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QString>("message");

        QTest::newRow("expired")
            << QStringLiteral("expired") << QByteArray("127.0.0.1")
            << QStringLiteral("TLS: the certificate of Borvane Gateway test expired expired on 2000-12-31");
        QTest::newRow("other name, dotted address")
            << QStringLiteral("other-name") << QByteArray("127.0.0.1")
            << QStringLiteral("TLS: the certificate is not issued for 127.0.0.1");
        QTest::newRow("other name, localhost")
            << QStringLiteral("other-name") << QByteArray("localhost")
            << QStringLiteral("TLS: the certificate is not issued for localhost");
        QTest::newRow("address written as a DNS name")
            << QStringLiteral("address-as-name") << QByteArray("127.0.0.1")
            << QStringLiteral("TLS: the certificate is not issued for 127.0.0.1");
        QTest::newRow("untrusted authority")
            << QStringLiteral("untrusted") << QByteArray("127.0.0.1")
            << QStringLiteral(
                   "TLS: untrusted issuer Borvane Gateway test untrusted-ca (not among the system's "
                   "authorities or SSL_CERT_FILE's)");
    }

    void badCertificateIsRefusedBeforeTheRequest() {
        QFETCH(QString, certificate);
        QFETCH(QByteArray, host);
        QFETCH(QString, message);
        ScriptedHttpServer server(testServerConfiguration(certificate));
        server.setDefaultReply(replyOf(kEmptyOk));
        HttpClient client;
        const FetchResult result = fetch(client, entryFor(server, "/update?key=SECRET", "https", host));
        QCOMPARE(result.message, message);
        QCOMPARE(result.ok, false);
        QCOMPARE(server.acceptedCount(), 1);
        // Not one byte of the request arrived, whether or not the server finished its handshake.
        QCOMPARE(server.requests().size(), 0);
        for (int connection = 0; connection < server.connectionCount(); ++connection)
            QCOMPARE(server.received(connection), QByteArray());

        // The next entry starts afresh.
        ScriptedHttpServer good(testServerConfiguration(QStringLiteral("server")));
        good.setDefaultReply(replyOf(kEmptyOk));
        QVERIFY(fetch(client, entryFor(good, "/next", "https", host)).ok);
    }

    void authorityFileOnlyWhereSslCertFileNamesIt() {
        ScriptedHttpServer server(testServerConfiguration(QStringLiteral("server")));
        server.setDefaultReply(replyOf(kEmptyOk));
        qunsetenv("SSL_CERT_FILE");
        HttpClient withoutIt;
        const FetchResult refused = fetch(withoutIt, entryFor(server, "/a"));
        trustTestAuthority();
        QCOMPARE(refused.message, kUntrustedTestAuthority);
        QCOMPARE(server.connectionCount(), 0);
        // The system's own authorities stay trusted beside the file's.
        HttpClient withIt;
        QVERIFY(fetch(withIt, entryFor(server, "/a")).ok);
    }

    // A plain web server where the entry says https: the handshake never ends, the
    // request never goes out, and either limit ends the entry.
    void silentHandshakeEndsInTheLimits_data() {
        QTest::addColumn<int>("silenceMs");
        QTest::addColumn<int>("wholeAnswerMs");
        QTest::newRow("silence limit") << 300 << 120000;
        QTest::newRow("whole-answer limit") << 120000 << 300;
    }

    void silentHandshakeEndsInTheLimits() {
        QFETCH(int, silenceMs);
        QFETCH(int, wholeAnswerMs);
        ScriptedHttpServer plain;
        plain.scriptConnection({});
        HttpClient client{std::chrono::milliseconds(silenceMs)};
        client.setWholeAnswerTimeLimit(std::chrono::milliseconds(wholeAnswerMs));
        const FetchResult result = fetch(client, entryFor(plain, "/update?key=SECRET"));
        QCOMPARE(result.message, QStringLiteral("Read timed out."));
        // The client's first handshake record may come after the limit on a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(plain.connectionCount() == 1 && plain.received(0).size() >= 5, kWaitMs);
        QVERIFY2(plain.received(0).startsWith("\x16\x03"), "no TLS handshake record");
        QVERIFY(!plain.received(0).contains("SECRET"));
        QVERIFY(!plain.received(0).contains("update"));
    }

    // Socket failures inside the handshake keep their own messages.
    void handshakeCutByTheServer_data() {
        QTest::addColumn<bool>("reset");
        QTest::addColumn<QString>("message");
        QTest::newRow("closed") << false << QStringLiteral("Connection Closed Gracefully.");
        QTest::newRow("reset") << true << QStringLiteral("Socket Error # 10054\r\nConnection reset by peer.");
    }

    void handshakeCutByTheServer() {
        QFETCH(bool, reset);
        QFETCH(QString, message);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        connect(&server, &QTcpServer::newConnection, this, [&server, reset] {
            QTcpSocket *socket = server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [socket, reset] {
                if (reset) {
                    const linger abortive{1, 0};
                    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive,
                                 sizeof abortive);
                    socket->abort();
                } else {
                    socket->disconnectFromHost();
                }
            });
        });
        HttpClient client;
        const FetchResult result =
            fetch(client, kStamp + "https://127.0.0.1:" + QByteArray::number(server.serverPort()) + "/a");
        QCOMPARE(result.message, message);
    }

    void connectionReuse_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("connections");

        QTest::newRow("HTTP/1.1 kept for the same host and named port") << kEmptyOk << 1;
        QTest::newRow("Connection: close gets a new connection")
            << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n") << 2;
        QTest::newRow("HTTP/1.0 gets a new connection")
            << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n") << 2;
    }

    void connectionReuse() {
        QFETCH(QByteArray, answer);
        QFETCH(int, connections);
        ScriptedHttpServer server(testServerConfiguration(QStringLiteral("server")));
        server.setDefaultReply(replyOf(answer));
        HttpClient client;
        QVERIFY(fetch(client, entryFor(server, "/first")).ok);
        QVERIFY(fetch(client, entryFor(server, "/second")).ok);
        QCOMPARE(server.acceptedCount(), connections);
        QCOMPARE(server.connectionCount(), connections);
        QCOMPARE(server.requests().size(), 2);
        QCOMPARE(server.requests().at(1).bytes, expectedRequest("/second", "127.0.0.1"));
    }

    void plainEntryGetsAConnectionOfItsOwn() {
        ScriptedHttpServer server(testServerConfiguration(QStringLiteral("server")));
        server.setDefaultReply(replyOf(kEmptyOk));
        HttpClient client;
        QVERIFY(fetch(client, entryFor(server, "/first")).ok);
        // Plain bytes at a TLS server: its handshake fails, whatever the client then reads.
        QCOMPARE(fetch(client, entryFor(server, "/second", "http")).ok, false);
        QTRY_COMPARE_WITH_TIMEOUT(server.acceptedCount(), 2, kWaitMs);
        QCOMPARE(server.requests().size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(server.closedByClient(0), kWaitMs);
    }

    // Counts like a plain connection the server closed.
    void keptConnectionClosedByServer() {
        ScriptedHttpServer server(testServerConfiguration(QStringLiteral("server")));
        server.scriptConnection({replyOf(kEmptyOk, Then::Close)});
        HttpClient client;
        QVERIFY(fetch(client, entryFor(server, "/first")).ok);
        QTRY_VERIFY_WITH_TIMEOUT(!client.hasOpenConnection(), kWaitMs);
        const FetchResult second = fetch(client, entryFor(server, "/second"));
        QCOMPARE(second.message, QStringLiteral("Connection Closed Gracefully."));
        QCOMPARE(server.requests().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestHttpsClient)
#include "tst_httpsclient.moc"
