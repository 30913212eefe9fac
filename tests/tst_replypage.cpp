/*
 * Checks the HTML and header bytes that the reply functions build, with no server or socket
 * involved. Requests are put together by hand and the results compared with literal bytes, so a
 * change in markup, escaping or line ends shows up here. The page size tested here is also the one
 * given to the header test as its Content-Length.
 */
#include "web/server/replypage.h"

#include <QTest>

namespace {

HttpRequest getRequest(const QByteArray &host, const QList<QByteArray> &parameters) {
    HttpRequest request;
    request.method = "GET";
    request.host = host;
    request.parameters = parameters;
    return request;
}

} // namespace

class TestReplyPage final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pageEchoesTheRequest() {
        const QByteArray page = replyPage(getRequest("127.0.0.1:8083", {"LED1 ON", "LED2"}));
        QCOMPARE(page,
                 QByteArray("<html><head><title>BorvaneGW Response</title></head><body>Command: GET"
                            "<br />Host: 127.0.0.1:8083<br />Params: LED1 ON\r\nLED2\r\n</body></html>"));
        // The host takes 14 bytes and the two parameters with their CR LF take 9 + 6, on top of
        // the 110 bytes of a page without them: 110 + 14 + 15 = 139.
        QCOMPARE(page.size(), 139);
    }

    void pageWithoutHostOrParameters() {
        const QByteArray page = replyPage(getRequest({}, {}));
        QCOMPARE(page.size(), 110);
        QVERIFY(page.endsWith("Command: GET<br />Host: <br />Params: </body></html>"));
    }

    void markupIsEscaped() {
        const QByteArray page =
            replyPage(getRequest("h\"<x>", {"<script>alert('&')</script>", "\x01\xff\r\n"}));
        QVERIFY(page.contains("Host: h&quot;&lt;x&gt;<br />"));
        // Bytes that are not markup, here 0x01 and 0xFF, pass unchanged. The parameter's own CR LF
        // stays too, so with the one the page adds after a parameter there are two in a row.
        QVERIFY(page.contains(
            "Params: &lt;script&gt;alert(&#39;&amp;&#39;)&lt;/script&gt;\r\n\x01\xff\r\n\r\n</body>"));
    }

    void headerBlock() {
        QCOMPARE(replyHeader(200, 139),
                 QByteArray("HTTP/1.1 200 OK\r\nServer: BorvaneGW\r\nContent-Type: text/html\r\n"
                            "Content-Length: 139\r\n\r\n"));
        QCOMPARE(replyHeader(500, 0),
                 QByteArray(
                     "HTTP/1.1 500 Internal Server Error\r\nServer: BorvaneGW\r\nContent-Type: text/html\r\n"
                     "Content-Length: 0\r\n\r\n"));
    }

    void refusalSaysWhy() {
        QCOMPARE(refusalPage(403, "only from <here>"),
                 QByteArray("<html><head><title>403 Forbidden</title></head><body><h1>403 Forbidden</h1>"
                            "<p>only from &lt;here&gt;</p></body></html>"));
        QVERIFY(refusalPage(431, "x").contains("431 Request Header Fields Too Large"));
        QVERIFY(refusalPage(413, "x").contains("413 Content Too Large"));
    }
};

QTEST_GUILESS_MAIN(TestReplyPage)
#include "tst_replypage.moc"
