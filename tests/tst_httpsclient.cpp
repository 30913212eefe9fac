#include "tests/support/clientfetch.h"
#include "tests/support/scriptedhttpserver.h"
#include "tests/support/standinsystemfiles.h"
#include "tests/support/testcertificates.h"
#include "tests/support/testfiles.h"
#include "tests/support/testwait.h"
#include "web/client/httpclient.h"
#include "web/net/trustedauthorities.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>

using Then = ScriptedHttpServer::Then;

namespace {

const QByteArray kStamp = QByteArrayLiteral("21.03.2026 14:05:09 ");
const QByteArray kEmptyOk = QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
const QString kUntrustedTestAuthority =
    QStringLiteral("TLS: untrusted issuer Borvane Gateway test trusted-ca (not among the system's "
                   "authorities or SSL_CERT_FILE's)");

// The port is written into each entry because the servers get theirs at run time. It also makes
// the port a named one, which the client requires for reusing a connection.
QByteArray entryFor(const ScriptedHttpServer &server, const QByteArray &rest,
                    const QByteArray &scheme = "https", const QByteArray &host = "127.0.0.1") {
    return kStamp + scheme + "://" + host + ':' + QByteArray::number(server.port()) + rest;
}

// Keeps the connection open unless told otherwise, so that in the reuse tests it is the client
// that decides to give it up.
ScriptedHttpServer::Reply replyOf(const QByteArray &bytes, Then then = Then::StayOpen) {
    return {bytes, then};
}

// The names of the host name rows, all on loopback, the trailing-dot forms written
// out since the hosts file matches names as they stand.
const QByteArray kTestHostNames =
    "localhost localhost. cn.example.test foo.example.test a.b.example.test a.test "
    "a.x.example.test a.example.test a.example.test. example.test "
    "upper.example.test dot.example.test";

// The hosts file and a system certificate folder that holds only system-ca.
QString standInTestSystemFiles(const QString &folder) {
    const QString hosts = folder + QStringLiteral("/hosts");
    const QString certificates = folder + QStringLiteral("/certs");
    if (!QDir().mkpath(certificates) || !QFile::copy(testCertificatePath(QStringLiteral("system-ca")),
                                                     certificates + QStringLiteral("/system-ca.pem")))
        return QStringLiteral("no system certificate folder in %1").arg(folder);
    writeFileBytes(hosts, "127.0.0.1 " + kTestHostNames + "\n");
    return standInSystemFiles(
        {{"/etc/hosts", QFile::encodeName(hosts)}, {"/etc/ssl/certs", QFile::encodeName(certificates)}});
}

// Nothing of the request reached the server, whether or not it finished its handshake.
void verifyNoRequestByteArrived(const ScriptedHttpServer &server) {
    QCOMPARE(server.requests().size(), 0);
    for (int connection = 0; connection < server.connectionCount(); ++connection)
        QCOMPARE(server.received(connection), QByteArray());
}

} // namespace

// https entries against real TLS servers on loopback, with the test authority of tests/data/tls.
class TestHttpsClient final : public QObject {
    Q_OBJECT

public:
    // Why the process has the machine's hosts file and certificate store; empty when it has the test's.
    explicit TestHttpsClient(QString standInFailure)
        : m_standInFailure(std::move(standInFailure)) {}

private:
    QString m_standInFailure;

private Q_SLOTS:
    // Runs once before the other slots. The expected messages are tied to the OpenSSL backend, and
    // the fetches that should succeed need the test authority to be trusted.
    void initTestCase() {
        QVERIFY(QSslSocket::supportsSsl());
        QCOMPARE(QSslSocket::activeBackend(), QStringLiteral("openssl"));
        trustTestAuthority();
    }

    // The certificate has to match in two ways, by an IP address and by a DNS name. The second row
    // also shows that the letter case of host and scheme does no harm.
    void requestArrivesDecrypted_data() {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QByteArray>("scheme");
        QTest::newRow("dotted address, against the certificate's IP address")
            << QByteArray("127.0.0.1") << QByteArray("https");
        QTest::newRow("localhost in capitals, against its DNS name")
            << QByteArray("LocalHost") << QByteArray("HTTPS");
    }

    // The server compares what it got after decryption: the fragment "#x" is gone, the query is
    // complete and the Host line has the host as the entry spelled it.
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

        // The 404 answer is complete by its length, yet the entry counts as failed, with the
        // status text as the message.
        QTest::newRow("404") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone")
                             << int(Then::StayOpen) << QStringLiteral("404 Not Found");
        // With no length given, the close marks the end of the page, so here it means success. In
        // the next row the close comes before the status line is complete and is an error.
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
        // The reply is tied to one connection, and what the server does after sending it is part
        // of the script.
        server.scriptConnection({replyOf(answer, Then(then))});
        HttpClient client;
        const FetchResult result = fetch(client, entryFor(server, "/a"));
        // An empty message and success go together; checking both catches a failure that gives no
        // reason.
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
        verifyNoRequestByteArrived(server);

        // The next entry starts afresh.
        ScriptedHttpServer good(testServerConfiguration(QStringLiteral("server")));
        good.setDefaultReply(replyOf(kEmptyOk));
        QVERIFY(fetch(client, entryFor(good, "/next", "https", host)).ok);
    }

    void hostNamesByTheCertificateRule_data() {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("common name beside a foreign DNS name")
            << QStringLiteral("cn-foreign-san") << QByteArray("localhost") << false;
        QTest::newRow("common name alone")
            << QStringLiteral("cn-only") << QByteArray("cn.example.test") << true;
        QTest::newRow("address as the common name alone")
            << QStringLiteral("address-as-common-name") << QByteArray("127.0.0.1") << false;
        QTest::newRow("partial wildcard")
            << QStringLiteral("partial-wildcard") << QByteArray("foo.example.test") << false;
        QTest::newRow("wildcard over two labels")
            << QStringLiteral("wide-wildcards") << QByteArray("a.b.example.test") << false;
        QTest::newRow("wildcard below a top-level domain")
            << QStringLiteral("wide-wildcards") << QByteArray("a.test") << false;
        QTest::newRow("wildcard as an inner label")
            << QStringLiteral("wide-wildcards") << QByteArray("a.x.example.test") << false;
        QTest::newRow("wildcard for an address")
            << QStringLiteral("address-wildcard") << QByteArray("127.0.0.1") << false;
        QTest::newRow("wildcard for one label")
            << QStringLiteral("wildcard") << QByteArray("a.example.test") << true;
        QTest::newRow("wildcard, host in capitals")
            << QStringLiteral("wildcard") << QByteArray("A.EXAMPLE.TEST") << true;
        QTest::newRow("wildcard, host with a trailing dot")
            << QStringLiteral("wildcard") << QByteArray("a.example.test.") << true;
        QTest::newRow("wildcard, not for two labels")
            << QStringLiteral("wildcard") << QByteArray("a.b.example.test") << false;
        QTest::newRow("wildcard, not for its parent")
            << QStringLiteral("wildcard") << QByteArray("example.test") << false;
        QTest::newRow("name in capitals")
            << QStringLiteral("wildcard") << QByteArray("upper.example.test") << true;
        QTest::newRow("name with a trailing dot")
            << QStringLiteral("wildcard") << QByteArray("dot.example.test") << true;
        QTest::newRow("localhost with a trailing dot")
            << QStringLiteral("server") << QByteArray("localhost.") << true;
    }

    void hostNamesByTheCertificateRule() {
        QFETCH(QString, certificate);
        QFETCH(QByteArray, host);
        QFETCH(bool, accepted);
        if (!m_standInFailure.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no names of the test's own: ") + m_standInFailure));
        ScriptedHttpServer server(testServerConfiguration(certificate));
        server.setDefaultReply(replyOf(kEmptyOk));
        HttpClient client;
        const FetchResult result = fetch(client, entryFor(server, "/x?key=SECRET", "https", host));
        if (accepted) {
            QVERIFY2(result.ok, qPrintable(result.message));
            QCOMPARE(server.received(0), expectedRequest("/x?key=SECRET", host));
        } else {
            QCOMPARE(result.message,
                     QStringLiteral("TLS: the certificate is not issued for ") + QString::fromLatin1(host));
            QCOMPARE(server.acceptedCount(), 1);
            verifyNoRequestByteArrived(server);
        }
    }

    // Every row trusts the system's authorities (the test's system-ca) beside what the file gives.
    void authorityFileOnlyWhereSslCertFileNamesIt_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason"); // empty: the file is used
        QTest::addColumn<bool>("fileTrusted");

        QTest::newRow("not set") << QStringLiteral("unset") << QString() << false;
        QTest::newRow("missing, a look-alike beside it")
            << QStringLiteral("missing") << QStringLiteral("no such file") << false;
        QTest::newRow("a folder holding the authority")
            << QStringLiteral("folder") << QStringLiteral("not a regular file") << false;
        // A regular file that even root cannot read.
        QTest::newRow("unreadable") << QStringLiteral("unreadable")
                                    << QStringLiteral("cannot be read: Invalid argument") << false;
        QTest::newRow("empty") << QStringLiteral("empty") << QStringLiteral("no PEM certificate in it")
                               << false;
        QTest::newRow("garbage") << QStringLiteral("garbage") << QStringLiteral("no PEM certificate in it")
                                 << false;
        QTest::newRow("valid bundle") << QStringLiteral("bundle") << QString() << true;
        QTest::newRow("a link to a valid bundle") << QStringLiteral("link") << QString() << true;
    }

    void authorityFileOnlyWhereSslCertFileNamesIt() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QFETCH(bool, fileTrusted);
        if (!m_standInFailure.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no system store of the test's own: ") + m_standInFailure));
        QTemporaryDir folder;
        const QString path = kind == QStringLiteral("unreadable") ? QStringLiteral("/proc/self/clear_refs")
                             : kind == QStringLiteral("folder")   ? folder.filePath(QStringLiteral("ca"))
                                                                  : folder.filePath(QStringLiteral("ca.pem"));
        const QByteArray authority = readFileBytes(testCertificatePath(QStringLiteral("trusted-ca")));
        // A pattern or a walk of the folder would find this.
        writeFileBytes(folder.filePath(QStringLiteral("caXpem")), authority);
        if (kind == QStringLiteral("folder")) {
            QVERIFY(QDir().mkpath(path));
            writeFileBytes(path + QStringLiteral("/ca.pem"), authority);
        } else if (kind == QStringLiteral("empty")) {
            writeFileBytes(path, {});
        } else if (kind == QStringLiteral("garbage")) {
            writeFileBytes(path, "\x16\x03\x01 not a certificate\n-----BEGIN CERTIFICATE-----\nno base64!\n"
                                 "-----END CERTIFICATE-----\n");
        } else if (kind == QStringLiteral("bundle")) {
            writeFileBytes(path,
                           readFileBytes(testCertificatePath(QStringLiteral("untrusted-ca"))) + authority);
        } else if (kind == QStringLiteral("link")) {
            writeFileBytes(folder.filePath(QStringLiteral("bundle.pem")), authority);
            QVERIFY(QFile::link(folder.filePath(QStringLiteral("bundle.pem")), path));
        }
        if (kind == QStringLiteral("unset"))
            qunsetenv("SSL_CERT_FILE");
        else
            qputenv("SSL_CERT_FILE", QFile::encodeName(path));

        TrustedAuthorities authorities;
        QSignalSpy ready(&authorities, &TrustedAuthorities::ready);
        authorities.load();
        trustTestAuthority();
        QVERIFY(ready.wait(kWaitMs));
        const QString problem =
            reason.isEmpty()
                ? QString()
                : QStringLiteral("SSL_CERT_FILE %1 not used (%2); the system's authorities are trusted")
                      .arg(path, reason);
        QCOMPARE(authorities.list().problem, problem);

        HttpClient client;
        client.setTrustedAuthorities(&authorities);
        ScriptedHttpServer byFile(testServerConfiguration(QStringLiteral("server")));
        byFile.setDefaultReply(replyOf(kEmptyOk));
        const FetchResult fromFile = fetch(client, entryFor(byFile, "/x?key=SECRET"));
        QCOMPARE(fromFile.ok, fileTrusted);
        if (!fileTrusted) {
            QCOMPARE(fromFile.message, kUntrustedTestAuthority);
            verifyNoRequestByteArrived(byFile);
        }
        ScriptedHttpServer bySystem(testServerConfiguration(QStringLiteral("system-server")));
        bySystem.setDefaultReply(replyOf(kEmptyOk));
        const FetchResult fromSystem = fetch(client, entryFor(bySystem, "/x"));
        QVERIFY2(fromSystem.ok, qPrintable(fromSystem.message));
    }

    // A server that speaks only TLS 1.1 or older.
    void oldProtocolIsRefusedBeforeTheRequest() {
        QSslConfiguration old = testServerConfiguration(QStringLiteral("server"));
        old.setBackendConfigurationOption("MinProtocol", QByteArray("TLSv1"));
        old.setBackendConfigurationOption("MaxProtocol", QByteArray("TLSv1.1"));
        ScriptedHttpServer server(old);
        server.setDefaultReply(replyOf(kEmptyOk));
        HttpClient client;
        const FetchResult result = fetch(client, entryFor(server, "/x?key=SECRET"));
        QVERIFY2(result.message.startsWith(QStringLiteral(
                     "TLS: protocol version refused: the server offers no TLS 1.2 or newer (")),
                 qPrintable(result.message));
        QVERIFY2(!result.message.contains(QStringLiteral("error:")), qPrintable(result.message));
        verifyNoRequestByteArrived(server);
    }

    // A plain web server where the entry says https: the handshake never ends, the
    // request never goes out, the first limit to run out ends the entry, and the
    // next entry goes out.
    void silentHandshakeEndsInTheLimits_data() {
        QTest::addColumn<int>("silenceMs");
        QTest::addColumn<int>("wholeAnswerMs");
        QTest::addColumn<int>("handshakeMs");
        QTest::addColumn<QString>("message");
        const int none = 120000;
        const QString readTimedOut = QStringLiteral("Read timed out.");
        QTest::newRow("silence limit") << 300 << none << none << readTimedOut;
        QTest::newRow("whole-answer limit") << none << 300 << none << readTimedOut;
        QTest::newRow("handshake limit") << none << none << 300 << QStringLiteral("TLS: handshake timed out");
        // 0: the client's own limits.
        QTest::newRow("the client's own limits") << 0 << 0 << 0 << QStringLiteral("TLS: handshake timed out");
    }

    void silentHandshakeEndsInTheLimits() {
        QFETCH(int, silenceMs);
        QFETCH(int, wholeAnswerMs);
        QFETCH(int, handshakeMs);
        QFETCH(QString, message);
        ScriptedHttpServer plain;
        plain.scriptConnection({});
        HttpClient client{silenceMs > 0 ? std::chrono::milliseconds(silenceMs)
                                        : HttpClient::kAnswerTimeLimit};
        if (wholeAnswerMs > 0)
            client.setWholeAnswerTimeLimit(std::chrono::milliseconds(wholeAnswerMs));
        if (handshakeMs > 0)
            client.setHandshakeTimeLimit(std::chrono::milliseconds(handshakeMs));
        const int firstLimitMs = silenceMs > 0 ? std::min({silenceMs, wholeAnswerMs, handshakeMs})
                                               : int(HttpClient::kHandshakeTimeLimit.count());
        QElapsedTimer clock;
        clock.start();
        const FetchResult result = fetch(client, entryFor(plain, "/update?key=SECRET"));
        QCOMPARE(result.message, message);
        // A coarse timer may fire up to 5 % early.
        QCOMPARE_GE(clock.elapsed(), firstLimitMs * 95 / 100);
        // The client's first handshake record may come after the limit on a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(plain.connectionCount() == 1 && plain.received(0).size() >= 5, kWaitMs);
        QVERIFY2(plain.received(0).startsWith("\x16\x03"), "no TLS handshake record");
        QVERIFY(!plain.received(0).contains("SECRET"));
        QVERIFY(!plain.received(0).contains("update"));

        ScriptedHttpServer good(testServerConfiguration(QStringLiteral("server")));
        good.setDefaultReply(replyOf(kEmptyOk));
        QVERIFY(fetch(client, entryFor(good, "/next")).ok);
        QCOMPARE(good.received(0), expectedRequest("/next", "127.0.0.1"));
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
        // A bare QTcpServer is used so that the connection can be cut at the first bytes of the
        // client, in the middle of the handshake. It lives in this thread, so its slots run while
        // fetch() processes events.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        connect(&server, &QTcpServer::newConnection, this, [&server, reset] {
            QTcpSocket *socket = server.nextPendingConnection();
            // The socket is the context object as well, so this connection ends with it.
            connect(socket, &QTcpSocket::readyRead, socket, [socket, reset] {
                if (reset) {
                    // Lingering switched on with a time of 0 makes the close send a reset instead
                    // of an orderly end. It has to be set before abort() closes the descriptor.
                    const linger abortive{1, 0};
                    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive,
                                 sizeof abortive);
                    socket->abort();
                } else {
                    // An orderly close, which the client reports with another message than the
                    // reset.
                    socket->disconnectFromHost();
                }
            });
        });
        HttpClient client;
        const FetchResult result =
            fetch(client, kStamp + "https://127.0.0.1:" + QByteArray::number(server.serverPort()) + "/a");
        QCOMPARE(result.message, message);
    }

    // The servers leave the connection open in all three rows, so the count of 2 comes from the
    // client obeying the answer: an explicit close, or HTTP/1.0, which does not keep connections
    // by default.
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
        // Accepted connections and those the server went on to serve have to agree, so no extra
        // connection was opened and dropped.
        QCOMPARE(server.acceptedCount(), connections);
        QCOMPARE(server.connectionCount(), connections);
        QCOMPARE(server.requests().size(), 2);
        // The second request has to arrive whole and by itself, also when it shares the connection
        // with the first.
        QCOMPARE(server.requests().at(1).bytes, expectedRequest("/second", "127.0.0.1"));
    }

    // Host and port are the same for both entries, but an open TLS connection must not carry a
    // plain entry. The client opens a second one and closes the first.
    void plainEntryGetsAConnectionOfItsOwn() {
        ScriptedHttpServer server(testServerConfiguration(QStringLiteral("server")));
        server.setDefaultReply(replyOf(kEmptyOk));
        HttpClient client;
        QVERIFY(fetch(client, entryFor(server, "/first")).ok);
        // Plain bytes at a TLS server: its handshake fails, whatever the client then reads.
        QCOMPARE(fetch(client, entryFor(server, "/second", "http")).ok, false);
        // The client may be done before the server has registered the connection or the close, so
        // both are waited for.
        QTRY_COMPARE_WITH_TIMEOUT(server.acceptedCount(), 2, kWaitMs);
        // The plain bytes never became a request at the TLS server, so the first entry's remains
        // the sole one.
        QCOMPARE(server.requests().size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(server.closedByClient(0), kWaitMs);
    }

    // Counts like a plain connection the server closed.
    void keptConnectionClosedByServer() {
        ScriptedHttpServer server(testServerConfiguration(QStringLiteral("server")));
        // The answer is complete by its length, so the first entry succeeds, and the close hits
        // the connection while it is kept for the next one.
        server.scriptConnection({replyOf(kEmptyOk, Then::Close)});
        HttpClient client;
        QVERIFY(fetch(client, entryFor(server, "/first")).ok);
        // Waiting until the client has noticed the close fixes the order of events; otherwise the
        // second entry could start on a connection that still looks open.
        QTRY_VERIFY_WITH_TIMEOUT(!client.hasOpenConnection(), kWaitMs);
        const FetchResult second = fetch(client, entryFor(server, "/second"));
        // The next entry to the same host and port reports the close as its own failure. It is not
        // sent again over a new connection, which the unchanged request count confirms.
        QCOMPARE(second.message, QStringLiteral("Connection Closed Gracefully."));
        QCOMPARE(server.requests().size(), 1);
    }
};

int main(int argc, char *argv[]) {
    // Before Qt starts a thread, which would keep the machine's files.
    QTemporaryDir systemFiles;
    QString standInFailure = standInTestSystemFiles(systemFiles.path());
    QCoreApplication application(argc, argv);
    TestHttpsClient test(std::move(standInFailure));
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_httpsclient.moc"
