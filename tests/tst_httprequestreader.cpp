#include "web/server/httprequestreader.h"

#include <QTest>

using Status = HttpRequestReader::Status;
using Parameters = QList<QByteArray>;

namespace {

// Feeds the bytes in pieces of the given size, then the end of input when asked for.
Status feed(HttpRequestReader &reader, const QByteArray &bytes, qsizetype piece, bool endOfInput) {
    // The loop ends at the first status other than NeedMore, so in the one-byte run nothing behind
    // that point reaches the reader. In the whole run the same bytes arrive in one piece, and the
    // reader has to leave the rest alone by itself.
    Status status = Status::NeedMore;
    for (qsizetype at = 0; at < bytes.size() && status == Status::NeedMore; at += piece)
        status = reader.feed(QByteArrayView(bytes).sliced(at, qMin(piece, bytes.size() - at)));
    // The answer of endOfInput() replaces that of the last piece, and the call is made even when
    // the loop stopped early. A row that sets the flag thus expects the status after the close.
    return endOfInput ? reader.endOfInput() : status;
}

// The size counts the whole head with its closing blank line. The fixed text takes 21 + 4 = 25
// bytes, so a size of 100 gets 75 times 'x'; a size below 25 can't be met.
QByteArray headOfSize(qsizetype size) {
    const QByteArray start = "GET /?a HTTP/1.1\r\nX: ";
    const QByteArray end = "\r\n\r\n";
    return start + QByteArray(size - start.size() - end.size(), 'x') + end;
}

// A count of 3 gives "/?p&p&p". The loop starts at 1 because the first parameter is already in the
// starting text, so the smallest result has one parameter.
QByteArray targetWithParameters(qsizetype count) {
    QByteArray target = "/?p";
    for (qsizetype i = 1; i < count; ++i)
        target += "&p";
    return target;
}

// The body holds no '&', '+' or '%', so it comes back unchanged as a single parameter.
QByteArray postWithLength(qsizetype length) {
    return "POST / HTTP/1.1\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n" +
           QByteArray(length, 'b');
}

} // namespace

class TestHttpRequestReader final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void requests_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("endOfInput"); // the client closes its sending side after the bytes
        QTest::addColumn<Status>("status");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<Parameters>("parameters"); // compared when Complete

        const Parameters none;
        const QByteArray kMiB(HttpRequestReader::kMaxBodySize, 'b');

        QTest::newRow("query with an escaped blank")
            << QByteArray("GET /?LED1%20ON&LED2 HTTP/1.1\r\nHost: 127.0.0.1:8083\r\n\r\n") << false
            << Status::Complete << QByteArray("GET") << QByteArray("/?LED1%20ON&LED2")
            << QByteArray("127.0.0.1:8083") << Parameters{"LED1 ON", "LED2"};
        QTest::newRow("HTTP/1.0 without Host")
            << QByteArray("GET / HTTP/1.0\r\n\r\n") << false << Status::Complete << QByteArray("GET")
            << QByteArray("/") << QByteArray() << none;
        QTest::newRow("method in capitals, path ignored")
            << QByteArray("get /any/path?a HTTP/1.1\r\n\r\n") << false << Status::Complete
            << QByteArray("GET") << QByteArray("/any/path?a") << QByteArray() << Parameters{"a"};
        QTest::newRow("empty parameters kept")
            << QByteArray("GET /?a&&b& HTTP/1.1\r\n\r\n") << false << Status::Complete << QByteArray("GET")
            << QByteArray("/?a&&b&") << QByteArray() << Parameters{"a", "", "b", ""};
        QTest::newRow("plus is a blank, untrimmed")
            << QByteArray("GET /?+cmd:run:report.txt+ HTTP/1.1\r\n\r\n") << false << Status::Complete
            << QByteArray("GET") << QByteArray("/?+cmd:run:report.txt+") << QByteArray()
            << Parameters{" cmd:run:report.txt "};
        QTest::newRow("escapes: byte, plus, none for 00, zz and a lone %")
            << QByteArray("GET /?%41%2B%00%zz+x% HTTP/1.1\r\n\r\n") << false << Status::Complete
            << QByteArray("GET") << QByteArray("/?%41%2B%00%zz+x%") << QByteArray() << Parameters{"A+ x"};
        QTest::newRow("escapes: one digit at the end, % takes the next %")
            << QByteArray("GET /?%4&%%41&%+1 HTTP/1.1\r\n\r\n") << false << Status::Complete
            << QByteArray("GET") << QByteArray("/?%4&%%41&%+1") << QByteArray()
            << Parameters{"\x04", "1", ""};
        QTest::newRow("target with blanks, version after the last")
            << QByteArray("GET /?a b  c HTTP/1.1\r\n\r\n") << false << Status::Complete << QByteArray("GET")
            << QByteArray("/?a b  c") << QByteArray() << Parameters{"a b  c"};
        QTest::newRow("one blank: empty target") << QByteArray("GET /?a\r\n\r\n") << false << Status::Complete
                                                 << QByteArray("GET") << QByteArray() << QByteArray() << none;
        QTest::newRow("LF alone ends lines; a blank line ends the headers")
            << QByteArray("GET /?a HTTP/1.1\nHost: h\n \t\r\nX: ignored") << false << Status::Complete
            << QByteArray("GET") << QByteArray("/?a") << QByteArray("h") << Parameters{"a"};
        QTest::newRow("POST body by its length")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\na&b") << false << Status::Complete
            << QByteArray("POST") << QByteArray("/") << QByteArray() << Parameters{"a", "b"};
        QTest::newRow("body, CR LF, query")
            << QByteArray("POST /?b HTTP/1.1\r\nContent-Length: 1\r\n\r\na") << false << Status::Complete
            << QByteArray("POST") << QByteArray("/?b") << QByteArray() << Parameters{"a\r\nb"};
        QTest::newRow("GET body by its length, in hex")
            << QByteArray("GET /?q HTTP/1.1\r\ncontent-length: $2\r\n\r\nab") << false << Status::Complete
            << QByteArray("GET") << QByteArray("/?q") << QByteArray() << Parameters{"ab\r\nq"};
        QTest::newRow("GET with a length that is no whole number: no body")
            << QByteArray("GET /?q HTTP/1.1\r\nContent-Length: 2 \r\n\r\n") << false << Status::Complete
            << QByteArray("GET") << QByteArray("/?q") << QByteArray() << Parameters{"q"};
        QTest::newRow("POST without length, until the end of input")
            << QByteArray("POST / HTTP/1.1\r\n\r\nx&y") << true << Status::Complete << QByteArray("POST")
            << QByteArray("/") << QByteArray() << Parameters{"x", "y"};
        QTest::newRow("POST with a negative length, still open")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\nx&y") << false << Status::NeedMore
            << QByteArray("POST") << QByteArray("/") << QByteArray() << none;
        QTest::newRow("HEAD") << QByteArray("HEAD /?x HTTP/1.1\r\n\r\n") << false << Status::Complete
                              << QByteArray("HEAD") << QByteArray("/?x") << QByteArray() << Parameters{"x"};
        QTest::newRow("a second request is ignored")
            << QByteArray("GET /?a HTTP/1.1\r\n\r\nGET /?b HTTP/1.1\r\n\r\n") << false << Status::Complete
            << QByteArray("GET") << QByteArray("/?a") << QByteArray() << Parameters{"a"};

        QTest::newRow("Host continued on two lines")
            << QByteArray("GET / HTTP/1.1\r\nHost: a\r\n b\r\n\t c\r\nX: y\r\n\r\n") << false
            << Status::Complete << QByteArray("GET") << QByteArray("/") << QByteArray("a b c") << none;
        QTest::newRow("Host only on its continuation line")
            << QByteArray("GET / HTTP/1.1\r\nhOST:\r\n 127.0.0.1\r\n\r\n") << false << Status::Complete
            << QByteArray("GET") << QByteArray("/") << QByteArray("127.0.0.1") << none;
        QTest::newRow("the first Host counts")
            << QByteArray("GET / HTTP/1.1\r\nHost: first\r\nHost: second\r\n\r\n") << false
            << Status::Complete << QByteArray("GET") << QByteArray("/") << QByteArray("first") << none;
        QTest::newRow("host from the target, without the port")
            << QByteArray("GET http://192.168.1.5:8080/x?y HTTP/1.1\r\nHost: \r\n\r\n") << false
            << Status::Complete << QByteArray("GET") << QByteArray("http://192.168.1.5:8080/x?y")
            << QByteArray("192.168.1.5") << Parameters{"y"};
        QTest::newRow("IPv6 host from the target")
            << QByteArray("GET http://[::1]:80 HTTP/1.1\r\n\r\n") << false << Status::Complete
            << QByteArray("GET") << QByteArray("http://[::1]:80") << QByteArray("[::1]") << none;
        QTest::newRow("a Host header wins over the target")
            << QByteArray("GET http://a.example/ HTTP/1.1\r\nHost: b.example\r\n\r\n") << false
            << Status::Complete << QByteArray("GET") << QByteArray("http://a.example/")
            << QByteArray("b.example") << none;
        QTest::newRow("Basic Authorization in any case")
            << QByteArray("GET / HTTP/1.1\r\nAuthorization: bAsIc dXNlcjpwdw==\r\nAuthorization:\r\n\r\n")
            << false << Status::Complete << QByteArray("GET") << QByteArray("/") << QByteArray() << none;

        QTest::newRow("PUT") << QByteArray("PUT /?x HTTP/1.1\r\n\r\n") << false << Status::Dropped
                             << QByteArray() << QByteArray() << QByteArray() << none;
        QTest::newRow("OPTIONS") << QByteArray("OPTIONS / HTTP/1.1\r\n\r\n") << false << Status::Dropped
                                 << QByteArray() << QByteArray() << QByteArray() << none;
        QTest::newRow("a longer method") << QByteArray("GETS / HTTP/1.1\r\n\r\n") << false << Status::Dropped
                                         << QByteArray() << QByteArray() << QByteArray() << none;
        QTest::newRow("no space") << QByteArray("GET/?x\r\n\r\n") << false << Status::Dropped << QByteArray()
                                  << QByteArray() << QByteArray() << none;
        QTest::newRow("a served method without a space")
            << QByteArray("GET\r\n\r\n") << false << Status::Dropped << QByteArray() << QByteArray()
            << QByteArray() << none;
        QTest::newRow("empty request line") << QByteArray("\r\n") << false << Status::Dropped << QByteArray()
                                            << QByteArray() << QByteArray() << none;
        QTest::newRow("Authorization of another scheme")
            << QByteArray("GET /?x HTTP/1.1\r\nAuthorization: Bearer abc\r\n\r\n") << false << Status::Dropped
            << QByteArray("GET") << QByteArray("/?x") << QByteArray() << none;
        QTest::newRow("Authorization as the last header, the head ended by a blank-only line")
            << QByteArray("GET /?x HTTP/1.1\r\nAuthorization: Bearer x\r\n \r\n") << false << Status::Dropped
            << QByteArray("GET") << QByteArray("/?x") << QByteArray() << none;
        QTest::newRow("Authorization scheme on a continuation, the head ended by a tab")
            << QByteArray("GET /?x HTTP/1.1\r\nAuthorization:\r\n Bearer x\r\n\t\r\n") << false
            << Status::Dropped << QByteArray("GET") << QByteArray("/?x") << QByteArray() << none;
        QTest::newRow("Authorization scheme given on its continuation line")
            << QByteArray("GET /?x HTTP/1.1\r\nAuthorization:\r\n Basicx y\r\n\r\n") << false
            << Status::Dropped << QByteArray("GET") << QByteArray("/?x") << QByteArray() << none;
        QTest::newRow("input ends in the headers")
            << QByteArray("GET /?x HTTP/1.1\r\nHost: h\r\n") << true << Status::Dropped << QByteArray("GET")
            << QByteArray("/?x") << QByteArray() << none;
        QTest::newRow("input ends in the body")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab") << true << Status::Dropped
            << QByteArray("POST") << QByteArray("/") << QByteArray() << none;

        QTest::newRow("head of 64 KiB")
            << headOfSize(HttpRequestReader::kMaxHeadSize) << false << Status::Complete << QByteArray("GET")
            << QByteArray("/?a") << QByteArray() << Parameters{"a"};
        QTest::newRow("head over 64 KiB")
            << headOfSize(HttpRequestReader::kMaxHeadSize + 1) << false << Status::HeadersTooLarge
            << QByteArray("GET") << QByteArray("/?a") << QByteArray() << none;
        QTest::newRow("request line over 64 KiB, not ended")
            << "HEAD /" + QByteArray(HttpRequestReader::kMaxHeadSize, 'x') << false << Status::HeadersTooLarge
            << QByteArray("HEAD") << QByteArray() << QByteArray() << none;
        QTest::newRow("no space in 64 KiB: dropped before the limit")
            << QByteArray(HttpRequestReader::kMaxHeadSize + 1, 'G') << false << Status::Dropped
            << QByteArray() << QByteArray() << QByteArray() << none;
        QTest::newRow("a dropped request before the limit")
            << "GET / HTTP/1.1\r\nAuthorization: Digest x\r\nX: " +
                   QByteArray(HttpRequestReader::kMaxHeadSize, 'x')
            << false << Status::Dropped << QByteArray("GET") << QByteArray("/") << QByteArray() << none;
        const QByteArray overTheBound(HttpRequestReader::kMaxHeadSize, 'x');
        QTest::newRow("Authorization of another scheme over the limit")
            << "GET / HTTP/1.1\r\nAuthorization: Bearer " + overTheBound << false << Status::Dropped
            << QByteArray("GET") << QByteArray("/") << QByteArray() << none;
        QTest::newRow("Authorization of one long word over the limit")
            << "GET / HTTP/1.1\r\nAuthorization: " + overTheBound << false << Status::Dropped
            << QByteArray("GET") << QByteArray("/") << QByteArray() << none;
        QTest::newRow("Authorization scheme on a continuation over the limit")
            << "GET / HTTP/1.1\r\nAuthorization:\r\n Bearer " + overTheBound << false << Status::Dropped
            << QByteArray("GET") << QByteArray("/") << QByteArray() << none;
        QTest::newRow("Basic Authorization over the limit")
            << "GET / HTTP/1.1\r\nAuthorization: Basic " + overTheBound << false << Status::HeadersTooLarge
            << QByteArray("GET") << QByteArray("/") << QByteArray() << none;
        // The bound cuts the last header after "Authorization: " and four letters of its scheme.
        const QByteArray nearTheBound = headOfSize(HttpRequestReader::kMaxHeadSize - 17).chopped(2);
        QTest::newRow("Authorization cut inside a scheme that may still be Basic")
            << nearTheBound + "Authorization: bAsic dXNlcjpwdw==\r\n\r\n"
            << false << Status::HeadersTooLarge << QByteArray("GET") << QByteArray("/?a") << QByteArray()
            << none;
        QTest::newRow("Authorization cut inside a scheme that is no longer Basic")
            << nearTheBound + "Authorization: Bearer x\r\n\r\n"
            << false << Status::Dropped << QByteArray("GET") << QByteArray("/?a") << QByteArray() << none;
        QTest::newRow("body of 1 MiB")
            << postWithLength(HttpRequestReader::kMaxBodySize) << false << Status::Complete
            << QByteArray("POST") << QByteArray("/") << QByteArray() << Parameters{kMiB};
        QTest::newRow("length over 1 MiB: refused before the body")
            << QByteArray("HEAD / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n") << false
            << Status::BodyTooLarge << QByteArray("HEAD") << QByteArray("/") << QByteArray() << none;
        QTest::newRow("body without length over 1 MiB")
            << QByteArray("POST / HTTP/1.1\r\n\r\n") + kMiB + 'b' << false << Status::BodyTooLarge
            << QByteArray("POST") << QByteArray("/") << QByteArray() << none;
        for (const qsizetype count :
             {HttpRequestReader::kMaxParameters, HttpRequestReader::kMaxParameters + 1}) {
            const QByteArray target = targetWithParameters(count);
            const bool served = count <= HttpRequestReader::kMaxParameters;
            QTest::addRow("%lld parameters", qlonglong(count))
                << "GET " + target + " HTTP/1.1\r\n\r\n"
                << false << (served ? Status::Complete : Status::TooManyParameters) << QByteArray("GET")
                << target << QByteArray() << (served ? Parameters(count, "p") : none);
        }
    }

    void requests() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, endOfInput);
        QFETCH(Status, status);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, host);
        QFETCH(Parameters, parameters);

        // The reader is new for each piece size, so nothing is carried from the whole run into the
        // byte-by-byte run.
        for (const qsizetype piece : {bytes.size(), qsizetype(1)}) {
            HttpRequestReader reader;
            QCOMPARE(feed(reader, bytes, piece, endOfInput), status);
            QCOMPARE(reader.request().method, method);
            if (status == Status::Dropped || status == Status::NeedMore)
                continue;
            QCOMPARE(reader.request().target, target);
            if (status != Status::Complete)
                continue;
            QCOMPARE(reader.request().host, host);
            QCOMPARE(reader.request().parameters, parameters);
            // A finished reader takes further bytes without starting a second request and keeps
            // answering Complete.
            QCOMPARE(reader.feed("GET /?later HTTP/1.1\r\n\r\n"), Status::Complete);
        }
        // The one-call form has to agree with the incremental one on the same bytes.
        QCOMPARE(HttpRequestReader::readAll(bytes, endOfInput), status);
    }

    // Of two headers with the same name the first is returned, a line without a colon counts as a
    // header named by the whole line, and a later colon stays in the value. header() gives an
    // empty value for Origin, so hasHeader() is what tells empty from absent.
    void headersAreFoundInAnyCase() {
        HttpRequestReader reader;
        QCOMPARE(reader.feed(
                     "GET / HTTP/1.1\r\nOrigin:\r\nx-One: 1\r\nX-ONE: 2\r\nNo colon\r\nv: a:\r\n b\r\n\r\n"),
                 Status::Complete);
        const HttpRequest &request = reader.request();
        QCOMPARE(request.header("X-one"), QByteArray("1"));
        QCOMPARE(request.header("v"), QByteArray("a: b"));
        QVERIFY(request.hasHeader("origin"));
        QCOMPARE(request.header("origin"), QByteArray());
        QVERIFY(request.hasHeader("No colon"));
        QVERIFY(!request.hasHeader("Referer"));
    }
};

// The class with Q_OBJECT is declared in this .cpp, so its moc output has to be included after it.
QTEST_GUILESS_MAIN(TestHttpRequestReader)
#include "tst_httprequestreader.moc"
