/*
 * Runs HttpClient against a scripted server on the same machine and checks what goes over the
 * wire, what result comes back and what becomes of the connection. A typical test scripts the
 * server's replies, builds an entry with entryFor(), passes it to fetch() and compares the result
 * with the requests and connections the server counted. Error messages are compared literally, so
 * a changed wording fails here. The later tests cover the two time limits, for silence and for the
 * whole answer, and a client destroyed during a request. Where a test has both, the server
 * outlives the client.
 */
#include "tests/support/clientfetch.h"
#include "tests/support/scriptedhttpserver.h"
#include "tests/support/testwait.h"
#include "web/client/httpclient.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using Reply = ScriptedHttpServer::Reply;
using Then = ScriptedHttpServer::Then;

namespace {

// The blank at the end belongs to the constant, so the URL is appended directly behind it.
const QByteArray kStamp = QByteArrayLiteral("21.03.2026 14:05:09 ");
// A complete answer of 38 bytes: 17 for the status line, 19 for the header and 2 for the empty
// line. Its length of 0 lets it end without a close, so it also suits tests that keep the
// connection open.
const QByteArray kEmptyOk = QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");

// Builds stamp, scheme, host, port and rest without adding a separator after the port. So rest
// must bring its own slash or backslash, or be empty.
QByteArray entryFor(const ScriptedHttpServer &server, const QByteArray &rest,
                    const QByteArray &host = "127.0.0.1") {
    return kStamp + "http://" + host + ':' + QByteArray::number(server.port()) + rest;
}

} // namespace

// Slots ending in _data fill the table for the test of the same name. That test runs once per row,
// with a new server and a new client, so no connection is carried over between rows.
class TestHttpClient final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void requestOnTheWire_data() {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QByteArray>("rest"); // after host and port
        QTest::addColumn<QByteArray>("target");

        QTest::newRow("path and query")
            << QByteArray("127.0.0.1") << QByteArray("/a/b.php?x=1") << QByteArray("/a/b.php?x=1");
        // The fragment is not sent: the target stops before the # sign.
        QTest::newRow("fragment after the last slash")
            << QByteArray("127.0.0.1") << QByteArray("/a/b.php?x=1#top") << QByteArray("/a/b.php?x=1");
        // The blank is neither encoded nor taken for the end of the URL.
        QTest::newRow("blank inside the target")
            << QByteArray("127.0.0.1") << QByteArray("/q?a=b c") << QByteArray("/q?a=b c");
        // A request line needs a target, so a slash is sent when the entry has no path.
        QTest::newRow("no path") << QByteArray("127.0.0.1") << QByteArray() << QByteArray("/");
        // A backslash ends the host and port just as a slash does, and is sent as a slash.
        QTest::newRow("backslashes") << QByteArray("127.0.0.1") << QByteArray("\\a\\b") << QByteArray("/a/b");
        // Sent as %0D%0A, the two bytes cannot end the request line. The text after them stays
        // part of the target and does not become a header line.
        QTest::newRow("CR and LF") << QByteArray("127.0.0.1") << QByteArray("/a\r\nX-Injected: 1")
                                   << QByteArray("/a%0D%0AX-Injected: 1");
        QTest::newRow("localhost in capitals, case kept")
            << QByteArray("LocalHost") << QByteArray("/l") << QByteArray("/l");
    }

    void requestOnTheWire() {
        QFETCH(QByteArray, host);
        QFETCH(QByteArray, rest);
        QFETCH(QByteArray, target);

        ScriptedHttpServer server;
        // The server closes after its reply. The client must still report success, because the
        // answer was complete before that.
        server.setDefaultReply({kEmptyOk, Then::Close});
        HttpClient client;
        const FetchResult result = fetch(client, entryFor(server, rest, host));
        QVERIFY2(result.ok, qPrintable(result.message));
        QCOMPARE(result.message, QString());
        QCOMPARE(server.connectionCount(), 1);
        // Exactly these bytes, with the bare host name and no port.
        QCOMPARE(server.received(0), expectedRequest(target, host));
    }

    // A success has an empty message, a rejected answer gives its status text, and a broken answer
    // or connection gives an error text. In rows with StayOpen the client has to find the end of
    // the answer by itself, since no close comes to mark it.
    void answers_data() {
        QTest::addColumn<QByteArray>("answer");
        // The column holds a plain int, so the rows cast Then to int and answers() casts it back.
        QTest::addColumn<int>("then");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("message");

        QTest::newRow("200") << kEmptyOk << int(Then::StayOpen) << true << QString();
        QTest::newRow("302 with Location")
            << QByteArray("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n")
            << int(Then::StayOpen) << false << QStringLiteral("302 Found");
        // Because of Location this is a failure, although the message reads 200 OK. Success has to
        // be judged by ok and not by the look of the message.
        QTest::newRow("200 with Location")
            << QByteArray("HTTP/1.1 200 OK\r\nLocation: /elsewhere\r\nContent-Length: 3\r\n\r\nabc")
            << int(Then::StayOpen) << false << QStringLiteral("200 OK");
        QTest::newRow("404") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n\r\ngone.")
                             << int(Then::StayOpen) << false << QStringLiteral("404 Not Found");
        QTest::newRow("content length 0, connection stays open")
            << kEmptyOk << int(Then::StayOpen) << true << QString();
        // The trailer line behind the last chunk has to be read as well, before the empty line
        // ends the answer.
        QTest::newRow("chunked, connection stays open")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;ext=1\r\nbody\r\n0\r\nX: "
                          "y\r\n\r\n")
            << int(Then::StayOpen) << true << QString();
        QTest::newRow("chunk data longer than its size")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXXXX\r\n0\r\n\r\n")
            << int(Then::StayOpen) << false << QStringLiteral("Chunk data not followed by a line end");
        QTest::newRow("304 without a length ends at its headers")
            << QByteArray("HTTP/1.1 304 Not Modified\r\nETag: \"a\"\r\n\r\n") << int(Then::StayOpen) << false
            << QStringLiteral("304 Not Modified");
        // Neither a length nor chunks are given, so the server must close here, and the close is
        // the regular end of the body.
        QTest::newRow("no length, read until close")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html>until the end</html>")
            << int(Then::Close) << true << QString();
        QTest::newRow("status code not a number")
            << QByteArray("HTTP/1.1 abc OK\r\n\r\n") << int(Then::StayOpen) << false
            << QStringLiteral("'abc' is not a valid integer value");
        QTest::newRow("status code with a plus sign")
            << QByteArray("HTTP/1.1 +200 OK\r\nContent-Length: 0\r\n\r\n") << int(Then::StayOpen) << true
            << QString();
        QTest::newRow("status code of a minus sign alone")
            << QByteArray("HTTP/1.1 -x\r\n\r\n") << int(Then::StayOpen) << false
            << QStringLiteral("'-x' is not a valid integer value");
        // Before the status line is whole, the same close is an error.
        QTest::newRow("closed before a whole line") << QByteArray("HTTP/1.1 200") << int(Then::Close) << false
                                                    << QStringLiteral("Connection Closed Gracefully.");
        QTest::newRow("closed without a byte")
            << QByteArray() << int(Then::Close) << false << QStringLiteral("Connection Closed Gracefully.");
        // A reset is told apart from an orderly close: it gives a numbered socket error with its
        // text on a second line.
        QTest::newRow("reset before the answer")
            << QByteArray() << int(Then::Reset) << false
            << QStringLiteral("Socket Error # 10054\r\nConnection reset by peer.");
    }

    void answers() {
        QFETCH(QByteArray, answer);
        QFETCH(int, then);
        QFETCH(bool, ok);
        QFETCH(QString, message);

        ScriptedHttpServer server;
        server.scriptConnection({{answer, Then(then)}});
        HttpClient client;
        const FetchResult result = fetch(client, entryFor(server, "/a"));
        // With the message compared first, a mismatch prints the client's text and not just true
        // against false.
        QCOMPARE(result.message, message);
        QCOMPARE(result.ok, ok);
        // A redirect is never followed.
        QCOMPARE(server.connectionCount(), 1);
        QCOMPARE(server.requests().size(), 1);
    }

    // Both requests go to the same server. The connection count is 1 if the second request used
    // the kept connection, and 2 if it opened a new one. The server stays open after its reply, so
    // the choice is the client's.
    void connectionReuse_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("firstHost");
        QTest::addColumn<QByteArray>("secondHost");
        QTest::addColumn<int>("connections");

        QTest::newRow("HTTP/1.1 kept for the same host and named port")
            << kEmptyOk << QByteArray("127.0.0.1") << QByteArray("127.0.0.1") << 1;
        QTest::newRow("host compared without letter case")
            << kEmptyOk << QByteArray("LOCALHOST") << QByteArray("localhost") << 1;
        // Both names lead to this machine, yet a kept connection is tied to the host name as
        // written and not to the address behind it.
        QTest::newRow("other host name, same machine")
            << kEmptyOk << QByteArray("localhost") << QByteArray("127.0.0.1") << 2;
        QTest::newRow("HTTP/1.0 gets a new connection")
            << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n") << QByteArray("127.0.0.1")
            << QByteArray("127.0.0.1") << 2;
        QTest::newRow("Connection: close gets a new connection")
            << QByteArray("HTTP/1.1 200 OK\r\nConnection:  Close \r\nContent-Length: 0\r\n\r\n")
            << QByteArray("127.0.0.1") << QByteArray("127.0.0.1") << 2;
        QTest::newRow("kept after a failed answer")
            << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n") << QByteArray("127.0.0.1")
            << QByteArray("127.0.0.1") << 1;
        // Set against the HTTP/1.0 row above, this shows that the version matters only after a
        // success: a 200 gives up the connection, a 404 keeps it.
        QTest::newRow("not closed after a failed HTTP/1.0 answer")
            << QByteArray("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n") << QByteArray("127.0.0.1")
            << QByteArray("127.0.0.1") << 1;
        // This works only if the client knows that a 304 has no body. Reading until the close
        // would never finish, as the server stays open.
        QTest::newRow("kept after a 304 without a length")
            << QByteArray("HTTP/1.1 304 Not Modified\r\n\r\n") << QByteArray("127.0.0.1")
            << QByteArray("127.0.0.1") << 1;
        // The bad code stops the reading in the status line. On a kept connection, the header line
        // left behind it would be taken for the start of the second answer.
        QTest::newRow("not kept when the answer was not read to its end")
            << QByteArray("HTTP/1.1 abc OK\r\nContent-Length: 0\r\n\r\n") << QByteArray("127.0.0.1")
            << QByteArray("127.0.0.1") << 2;
    }

    void connectionReuse() {
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, firstHost);
        QFETCH(QByteArray, secondHost);
        QFETCH(int, connections);

        ScriptedHttpServer server;
        server.setDefaultReply({answer, Then::StayOpen});
        HttpClient client;
        // Neither result is checked, since some rows expect failed answers. What counts here is
        // the number of requests and connections.
        fetch(client, entryFor(server, "/first", firstHost));
        fetch(client, entryFor(server, "/second", secondHost));
        // This check has to come before at(1) below. QCOMPARE leaves the test on a mismatch, so
        // the index is valid once it has passed.
        QCOMPARE(server.requests().size(), 2);
        QCOMPARE(server.connectionCount(), connections);
        QCOMPARE(server.requests().at(1).bytes, expectedRequest("/second", secondHost));
    }

    void keptConnectionEndedByServer_data() {
        QTest::addColumn<int>("then");
        QTest::addColumn<QString>("message");

        QTest::newRow("closed") << int(Then::Close) << QStringLiteral("Connection Closed Gracefully.");
        QTest::newRow("reset") << int(Then::Reset)
                               << QStringLiteral("Socket Error # 10054\r\nConnection reset by peer.");
    }

    // When the server ends an idle kept connection, the client holds on to the error and reports
    // it for the next entry. Only the entry after that gets a new connection.
    void keptConnectionEndedByServer() {
        QFETCH(int, then);
        QFETCH(QString, message);

        ScriptedHttpServer server;
        // The first connection answers /first and is then ended by the server. The second script
        // is there for /third.
        server.scriptConnection({{kEmptyOk, Then(then)}});
        server.scriptConnection({{kEmptyOk, Then::StayOpen}});
        HttpClient client;
        QVERIFY(fetch(client, entryFor(server, "/first")).ok);
        // Waits until the client has noticed the end of the connection. Without this, /second
        // could still be written to the old connection, and the outcome would depend on timing.
        QTRY_VERIFY_WITH_TIMEOUT(!client.hasOpenConnection(), kWaitMs);

        const FetchResult second = fetch(client, entryFor(server, "/second"));
        QCOMPARE(second.ok, false);
        QCOMPARE(second.message, message);
        // Not retried on a new connection.
        QCOMPARE(server.connectionCount(), 1);
        QCOMPARE(server.requests().size(), 1);

        // The entry after it connects again.
        QVERIFY(fetch(client, entryFor(server, "/third")).ok);
        QCOMPARE(server.connectionCount(), 2);
    }

    void refusedPort() {
        // Takes a free port from the system and gives it back, so that nothing listens there. The
        // number must be read before close(), because serverPort() returns 0 afterwards.
        QTcpServer placeholder;
        QVERIFY(placeholder.listen(QHostAddress::LocalHost));
        const QByteArray port = QByteArray::number(placeholder.serverPort());
        placeholder.close();

        HttpClient client;
        // The entry is put together by hand, since entryFor() needs a running ScriptedHttpServer.
        const FetchResult result = fetch(client, kStamp + "http://127.0.0.1:" + port + "/x");
        QCOMPARE(result.ok, false);
        QCOMPARE(result.message, QStringLiteral("Socket Error # 10061\r\nConnection refused."));
    }

    void hostNameLookup_data() {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QString>("message"); // empty: the request succeeds

        QTest::newRow("short address form, through the resolver") << QByteArray("127.1") << QString();
        QTest::newRow("empty name") << QByteArray() << QStringLiteral("Socket Error # 11001\r\n");
    }

    void hostNameLookup() {
        QFETCH(QByteArray, host);
        QFETCH(QString, message);

        ScriptedHttpServer server;
        server.setDefaultReply({kEmptyOk, Then::StayOpen});
        HttpClient client;
        const FetchResult result = fetch(client, entryFor(server, "/n", host));
        QCOMPARE(result.message, message);
        QCOMPARE(result.ok, message.isEmpty());
        // When the lookup fails, the server must not have seen a request.
        QCOMPARE(server.requests().size(), message.isEmpty() ? 1 : 0);
    }

    void serverThatNeverAnswers() {
        ScriptedHttpServer server;
        // With an empty script the server takes the connection and records the request, but sends
        // nothing back.
        server.scriptConnection({});
        // The constructor argument limits how long the server may stay silent. At 300 ms the test
        // waits only briefly.
        HttpClient client(std::chrono::milliseconds(300));
        const FetchResult result = fetch(client, entryFor(server, "/slow"));
        QCOMPARE(result.ok, false);
        QCOMPARE(result.message, QStringLiteral("Read timed out."));
        QCOMPARE(server.requests().size(), 1);
    }

    void serverFallsSilentInsideTheAnswer() {
        ScriptedHttpServer server;
        // Three of ten body bytes arrive, then nothing more. The silence limit must also hold
        // after the first bytes, and the 200 already received does not make this a success.
        server.scriptConnection({{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}});
        HttpClient client(std::chrono::milliseconds(300));
        const FetchResult result = fetch(client, entryFor(server, "/silent"));
        QCOMPARE(result.ok, false);
        QCOMPARE(result.message, QStringLiteral("Read timed out."));
    }

    // At 20 ms a byte, the 140, 219 and 292 bytes of these answers take about 2.8, 4.4 and 5.8
    // seconds. That is far more than the 600 ms allowed in the test. The answers are well formed,
    // so only the time can make them fail.
    void tricklingServer_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("then");

        QTest::newRow("content length 100")
            << "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + QByteArray(100, 'x') << int(Then::StayOpen);
        QTest::newRow("no length, until close")
            << "HTTP/1.1 200 OK\r\n\r\n" + QByteArray(200, 'x') << int(Then::Close);
        QTest::newRow("chunked") << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                        QByteArray("1\r\nx\r\n").repeated(40) + "0\r\n\r\n"
                                 << int(Then::StayOpen);
    }

    // A byte every 20 ms never lets the answer fall silent, but it may not take longer in all.
    void tricklingServer() {
        QFETCH(QByteArray, answer);
        QFETCH(int, then);

        constexpr std::chrono::milliseconds kPace(20);
        constexpr std::chrono::milliseconds kWholeAnswer(600);
        ScriptedHttpServer server;
        server.scriptConnection({{answer, Then(then), kPace}});
        // The silence limit of 10 s is longer than even the slowest of these answers takes. As
        // both limits give the same message, this is what shows that the whole-answer limit ended
        // the request.
        HttpClient client(std::chrono::milliseconds(10000));
        client.setWholeAnswerTimeLimit(kWholeAnswer);
        const FetchResult result = fetch(client, entryFor(server, "/trickle"));
        QCOMPARE(result.message, QStringLiteral("Read timed out."));
        QCOMPARE(result.ok, false);
    }

    // The whole-answer limit runs from each request, not from the connection.
    void slowAnswersOneAfterAnother() {
        constexpr std::chrono::milliseconds kPace(10); // kEmptyOk takes about 0.4 s
        constexpr int kRequests = 5;
        ScriptedHttpServer server;
        server.setDefaultReply({kEmptyOk, Then::StayOpen, kPace});
        HttpClient client;
        // One answer takes 38 × 10 ms = 0.38 s, and five take 1.9 s. If the 1.5 s ran from the
        // connection, the fourth request would fail, as 4 × 0.38 s is 1.52 s.
        client.setWholeAnswerTimeLimit(std::chrono::milliseconds(1500));
        for (int i = 0; i < kRequests; ++i) {
            const FetchResult result = fetch(client, entryFor(server, "/slow"));
            QVERIFY2(result.ok, qPrintable(result.message));
        }
        // All five must share one connection. With a new connection for each request, a limit
        // counted from the connection would pass this test too.
        QCOMPARE(server.connectionCount(), 1);
    }

    void entryWithoutHost() {
        HttpClient client;
        const FetchResult result = fetch(client, kStamp + "127.0.0.1/x");
        QCOMPARE(result.ok, false);
        QCOMPARE(result.message, QString::fromLatin1("No host in URL '" + kStamp + "127.0.0.1/x'"));
    }

    void requestAbandonedAtDestruction() {
        ScriptedHttpServer server;
        server.scriptConnection({});
        {
            HttpClient client;
            QSignalSpy finished(&client, &HttpClient::finished);
            // get() only starts the request. The wait after it runs the event loop until the
            // request has reached the server, so the client is destroyed while the answer is still
            // outstanding.
            client.get(entryFor(server, "/slow"));
            QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, kWaitMs);
            QVERIFY(finished.isEmpty());
        }
        // Destroying the client has to close its connection. The server learns of this only
        // through the event loop, so the check waits for up to kWaitMs.
        QTRY_VERIFY_WITH_TIMEOUT(server.closedByClient(0), kWaitMs);
    }
};

// The tests need an event loop for their sockets but no GUI. The moc file is included because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_httpclient.moc"
