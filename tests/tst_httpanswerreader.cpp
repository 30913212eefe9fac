/*
 * Checks how HttpAnswerReader turns raw bytes into one HTTP answer, and which answers HttpAnswer
 * counts as a success. A table of server bytes goes through feed(), which hands them to a fresh
 * reader in pieces, adds up what read() consumed and, if asked, ends with closed(). The test then
 * compares the progress, the consumed bytes, the parsed status and header flags, and the failure
 * text. Each row runs with three piece sizes, so a result that depends on where the bytes are cut
 * shows up as a failure. No socket is involved.
 */
#include "web/client/httpanswerreader.h"

#include <QTest>

using Progress = HttpAnswerReader::Progress;

namespace {

// The NeedMore default is what lets the loop in feed() start. With no bytes at all it still stands
// when the close is handled.
struct Outcome {
    Progress progress = Progress::NeedMore;
    qsizetype consumed = 0;
};

// Feeds the bytes in pieces of the given size, then the close when asked for.
Outcome feed(HttpAnswerReader &reader, const QByteArray &bytes, qsizetype piece, bool close) {
    Outcome outcome;
    // The loop moves on by the whole piece, whatever read() consumed, so it relies on the reader
    // taking every byte while it reports NeedMore. A byte left behind would be skipped and make
    // the consumed total too small.
    for (qsizetype at = 0; at < bytes.size() && outcome.progress == Progress::NeedMore; at += piece) {
        // qMin shortens the last piece, since sliced() must not reach past the end. The 47 bytes
        // of the first row in pieces of 7 give six full pieces and one of 5. Of that last one only
        // 1 byte is consumed, which makes 42 + 1 = 43.
        const HttpAnswerReader::Step step =
            reader.read(QByteArrayView(bytes).sliced(at, qMin(piece, bytes.size() - at)));
        outcome.progress = step.progress;
        outcome.consumed += step.consumed;
    }
    // An outcome that is already Complete or Failed is kept, and closed() is not called for it.
    if (close && outcome.progress == Progress::NeedMore)
        outcome.progress = reader.closed();
    return outcome;
}

} // namespace

// Qt Test runs the private slots as tests and calls a slot ending in _data first, to build the
// rows for the test of the same name. The values of a row must follow the order and the exact
// types of the columns, so the rows need qsizetype(-1) and not a plain -1.
class TestHttpAnswerReader final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A failure does not clear what was read before it. Rows that fail in the status line expect
    // code 0, while rows that fail further on still expect the status text and the code.
    void answers_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("close"); // the server closes after the bytes
        QTest::addColumn<Progress>("progress");
        QTest::addColumn<qsizetype>("consumed"); // -1: all of them
        QTest::addColumn<QByteArray>("statusText");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("http10");
        QTest::addColumn<bool>("connectionClose");
        QTest::addColumn<bool>("location");
        QTest::addColumn<QString>("failure");

        const QString none;
        QTest::newRow("content length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloNEXT")
                                        << false << Progress::Complete << qsizetype(43)
                                        << QByteArray("200 OK") << 200 << false << false << false << none;
        // The empty line itself has to complete this answer, because no further byte comes that
        // could do it.
        QTest::newRow("content length 0 ends at the empty line")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n") << false << Progress::Complete
            << qsizetype(-1) << QByteArray("200 OK") << 200 << false << false << false << none;
        QTest::newRow("body short of its length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello") << false << Progress::NeedMore
            << qsizetype(-1) << QByteArray("200 OK") << 200 << false << false << false << none;
        QTest::newRow("LF only, CR dropped")
            << QByteArray("HTTP/1.1 200 OK\nContent-Length: 0\n\n") << false << Progress::Complete
            << qsizetype(-1) << QByteArray("200 OK") << 200 << false << false << false << none;
        // Chunk sizes are hexadecimal: A announces the 10 bytes 0123456789. The blank before the
        // semicolon and the text after it do not count. Trailer lines may follow the chunk of size
        // 0, and only the empty line behind them ends the answer.
        QTest::newRow("chunked with extensions and trailers")
            << QByteArray(
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                   "5;name=value\r\nhello\r\nA ; x\r\n0123456789\r\n0;last\r\nTrailer: t\r\nMore: m\r\n\r\n")
            << false << Progress::Complete << qsizetype(-1) << QByteArray("200 OK") << 200 << false << false
            << false << none;
        // If the length of 100 were used, the reader would still be waiting for more bytes here.
        // The coding is found at the end of a list and in any letter case.
        QTest::newRow("chunked wins over content length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n"
                          "3\r\nabc\r\n0\r\n\r\n")
            << false << Progress::Complete << qsizetype(-1) << QByteArray("200 OK") << 200 << false << false
            << false << none;
        // The chunk of 3 is whole, but the body ends only with a chunk of size 0 and the empty
        // line after it.
        QTest::newRow("chunked, last chunk missing")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n") << false
            << Progress::NeedMore << qsizetype(-1) << QByteArray("200 OK") << 200 << false << false << false
            << none;
        QTest::newRow("bad chunk size")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n") << false
            << Progress::Failed << qsizetype(-1) << QByteArray("200 OK") << 200 << false << false << false
            << QStringLiteral("'zz' is not a valid integer value");
        // The XXXX must cause a failure instead of being skipped up to the next line end, because
        // the data no longer agrees with its announced size of 5.
        QTest::newRow("chunk data followed by more than its line end")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXXXX\r\n0\r\n\r\n")
            << false << Progress::Failed << qsizetype(-1) << QByteArray("200 OK") << 200 << false << false
            << false << QStringLiteral("Chunk data not followed by a line end");
        QTest::newRow("chunk data ended by LF alone")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\n0\r\n\r\n")
            << false << Progress::Complete << qsizetype(-1) << QByteArray("200 OK") << 200 << false << false
            << false << none;
        // Without a length or chunks only the close marks the end. This row and the next feed the
        // same bytes, and the close alone turns NeedMore into Complete.
        QTest::newRow("no length: until close, still open")
            << QByteArray("HTTP/1.1 200 OK\r\n\r\nbody without end") << false << Progress::NeedMore
            << qsizetype(-1) << QByteArray("200 OK") << 200 << false << false << false << none;
        QTest::newRow("no length: until close")
            << QByteArray("HTTP/1.1 200 OK\r\n\r\nbody without end") << true << Progress::Complete
            << qsizetype(-1) << QByteArray("200 OK") << 200 << false << false << false << none;
        // The value 5x must not be read as 5, or the 5 bytes of hello would complete the answer.
        // It counts as no length at all, so the body runs until the close.
        QTest::newRow("unreadable length: until close")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello") << false << Progress::NeedMore
            << qsizetype(-1) << QByteArray("200 OK") << 200 << false << false << false << none;
        // The status code goes before the header: despite the length of 7 no body is awaited.
        QTest::newRow("no body for 204")
            << QByteArray("HTTP/1.1 204 No Content\r\nContent-Length: 7\r\n\r\n") << false
            << Progress::Complete << qsizetype(-1) << QByteArray("204 No Content") << 204 << false << false
            << false << none;
        // The status line has 25 characters and the two line ends have 4 bytes, which makes 29.
        // What follows is the start of another answer and must not be taken for a body that runs
        // until the close.
        QTest::newRow("304 without a length ends at its headers")
            << QByteArray("HTTP/1.1 304 Not Modified\r\n\r\nHTTP/1.1 200 OK\r\n") << false
            << Progress::Complete << qsizetype(29) << QByteArray("304 Not Modified") << 304 << false << false
            << false << none;
        // The first answer is HTTP/1.1 and the second HTTP/1.0, so http10 being true shows that
        // the values come from the final one. The bytes of the skipped answer still count as
        // consumed.
        QTest::newRow("interim answer skipped")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            << false << Progress::Complete << qsizetype(-1) << QByteArray("404 Not Found") << 404 << true
            << false << false << none;
        // These interim answers have a header line of their own, which the reader must pass over
        // too before it expects a new status line.
        for (const QByteArray interim : {"102 Processing", "103 Early Hints"}) {
            QTest::addRow("interim %s skipped", interim.constData())
                << "HTTP/1.1 " + interim +
                       "\r\nLink: </s>\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"
                << false << Progress::Complete << qsizetype(-1) << QByteArray("200 OK") << 200 << false
                << false << false << none;
        }
        QTest::newRow("HTTP/1.0 by characters 6 to 8")
            << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n") << false << Progress::Complete
            << qsizetype(-1) << QByteArray("200 OK") << 200 << true << false << false << none;
        // Counted from one, characters 6 to 8 are 1.1 here, so the 1.0 in the status text has no
        // effect. The letters before the version are not checked either: XTTP passes.
        QTest::newRow("1.0 elsewhere is not HTTP/1.0")
            << QByteArray("XTTP/1.1 200 1.0\r\nContent-Length: 0\r\n\r\n") << false << Progress::Complete
            << qsizetype(-1) << QByteArray("200 1.0") << 200 << false << false << false << none;
        QTest::newRow("Connection close, trimmed, any case")
            << QByteArray("HTTP/1.1 200 OK\r\nconnection:   CLOSE \t\r\nContent-Length: 0\r\n\r\n") << false
            << Progress::Complete << qsizetype(-1) << QByteArray("200 OK") << 200 << false << true << false
            << none;
        // The header value is compared as a whole, so close as one entry of a list does not set
        // connectionClose.
        QTest::newRow("Connection keep-alive")
            << QByteArray("HTTP/1.1 200 OK\r\nConnection: keep-alive, close\r\n"
                          "Content-Length: 0\r\n\r\n")
            << false << Progress::Complete << qsizetype(-1) << QByteArray("200 OK") << 200 << false << false
            << false << none;
        QTest::newRow("redirect")
            << QByteArray("HTTP/1.1 302 Found\r\nLocation: http://x/\r\nContent-Length: 0\r\n\r\n") << false
            << Progress::Complete << qsizetype(-1) << QByteArray("302 Found") << 302 << false << false << true
            << none;
        // The text behind the first blank is kept as it came, with its double blank and the blank
        // at its end. The code is only the part up to the next blank.
        QTest::newRow("status text after the first blank")
            << QByteArray("HTTP/1.1 404 Not  Found \r\nContent-Length: 0\r\n\r\n") << false
            << Progress::Complete << qsizetype(-1) << QByteArray("404 Not  Found ") << 404 << false << false
            << false << none;
        QTest::newRow("no reason phrase")
            << QByteArray("HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n") << false << Progress::Complete
            << qsizetype(-1) << QByteArray("200") << 200 << false << false << false << none;
        // The code has two letters O in place of zeros. The reader fails as soon as the status
        // line is whole, without waiting for headers.
        QTest::newRow("code not a number") << QByteArray("HTTP/1.1 2OO OK\r\n") << false << Progress::Failed
                                           << qsizetype(-1) << QByteArray("2OO OK") << 0 << false << false
                                           << false << QStringLiteral("'2OO' is not a valid integer value");
        // C8 is 200 in hexadecimal, so a conversion that accepts the $ prefix would wrongly let
        // this answer through.
        QTest::newRow("code in hex is not decimal")
            << QByteArray("HTTP/1.1 $C8 OK\r\n") << false << Progress::Failed << qsizetype(-1)
            << QByteArray("$C8 OK") << 0 << false << false << false
            << QStringLiteral("'$C8' is not a valid integer value");
        // The sign is accepted in the number and stays in the status text.
        QTest::newRow("code with a plus sign")
            << QByteArray("HTTP/1.1 +200 OK\r\nContent-Length: 0\r\n\r\n") << false << Progress::Complete
            << qsizetype(-1) << QByteArray("+200 OK") << 200 << false << false << false << none;
        QTest::newRow("minus sign before no digits")
            << QByteArray("HTTP/1.1 -x\r\n") << false << Progress::Failed << qsizetype(-1) << QByteArray("-x")
            << 0 << false << false << false << QStringLiteral("'-x' is not a valid integer value");
        // With no blank there is nothing after it, so the status text is empty and the message has
        // nothing between its quotes.
        QTest::newRow("no blank in the status line")
            << QByteArray("HTTP/1.1\r\n") << false << Progress::Failed << qsizetype(-1) << QByteArray() << 0
            << false << false << false << QStringLiteral("'' is not a valid integer value");
        // The 200 has arrived, but its line has no end, so neither the status text nor the code is
        // set.
        QTest::newRow("closed before a whole line")
            << QByteArray("HTTP/1.1 200") << true << Progress::Failed << qsizetype(-1) << QByteArray() << 0
            << false << false << false << QStringLiteral("Connection Closed Gracefully.");
        QTest::newRow("closed before any byte")
            << QByteArray() << true << Progress::Failed << qsizetype(-1) << QByteArray() << 0 << false
            << false << false << QStringLiteral("Connection Closed Gracefully.");
        // A close completes a body only when its end was not announced. Here 3 of 9 bytes arrived,
        // so the close is a failure.
        QTest::newRow("closed inside the body")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc") << true << Progress::Failed
            << qsizetype(-1) << QByteArray("200 OK") << 200 << false << false << false
            << QStringLiteral("Connection Closed Gracefully.");
        // "X: " takes 3 bytes, so this line has exactly kMaxLineLength bytes. The next two rows
        // show that neither CR LF nor LF counts towards the limit.
        const QByteArray longest = "X: " + QByteArray(HttpAnswerReader::kMaxLineLength - 3, 'x');
        QTest::newRow("longest line, CR LF")
            << "HTTP/1.1 200 OK\r\n" + longest + "\r\nContent-Length: 0\r\n\r\n"
            << false << Progress::Complete << qsizetype(-1) << QByteArray("200 OK") << 200 << false << false
            << false << none;
        QTest::newRow("longest line, LF") << "HTTP/1.1 200 OK\r\n" + longest + "\nContent-Length: 0\r\n\r\n"
                                          << false << Progress::Complete << qsizetype(-1)
                                          << QByteArray("200 OK") << 200 << false << false << false << none;
        QTest::newRow("one byte over, CR LF")
            << "HTTP/1.1 200 OK\r\n" + longest + "y\r\nContent-Length: 0\r\n\r\n"
            << false << Progress::Failed << qsizetype(-1) << QByteArray("200 OK") << 200 << false << false
            << false << QStringLiteral("Answer line longer than 65536 bytes");
        // A CR right behind the longest line may still be the start of its line end, so the reader
        // cannot fail there yet. When y follows instead of LF, the CR turns out to belong to the
        // line, which is then too long. Byte by byte, the two arrive in separate calls.
        QTest::newRow("one byte over, a CR inside")
            << "HTTP/1.1 200 OK\r\n" + longest + "\ry\r\nContent-Length: 0\r\n\r\n"
            << false << Progress::Failed << qsizetype(-1) << QByteArray("200 OK") << 200 << false << false
            << false << QStringLiteral("Answer line longer than 65536 bytes");
        // No line end ever comes, so the limit has to work while the line is still being
        // collected. Checking only whole lines would let the reader wait and store bytes without
        // end.
        QTest::newRow("endless line")
            << QByteArray("HTTP/1.1 200 OK\r\nX: ") + QByteArray(70000, 'x') << false << Progress::Failed
            << qsizetype(-1) << QByteArray("200 OK") << 200 << false << false << false
            << QStringLiteral("Answer line longer than 65536 bytes");
    }

    void answers() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, close);
        QFETCH(Progress, progress);
        QFETCH(qsizetype, consumed);
        QFETCH(QByteArray, statusText);
        QFETCH(int, code);
        QFETCH(bool, http10);
        QFETCH(bool, connectionClose);
        QFETCH(bool, location);
        QFETCH(QString, failure);

        // In one piece, in small pieces and byte by byte, the answer reads the same.
        for (const qsizetype piece : {bytes.size() + 1, qsizetype(7), qsizetype(1)}) {
            // A reader carries the state of one answer, so each piece size needs a new one. In the
            // first round the piece is larger than the input, which makes a single call.
            HttpAnswerReader reader;
            const Outcome outcome = feed(reader, bytes, piece, close);
            QCOMPARE(outcome.progress, progress);
            // A failed answer has no end to measure, so its consumed count is left unchecked.
            if (progress != Progress::Failed)
                QCOMPARE(outcome.consumed, consumed < 0 ? bytes.size() : consumed);
            QCOMPARE(reader.answer().statusText, statusText);
            QCOMPARE(reader.answer().code, code);
            QCOMPARE(reader.answer().http10, http10);
            QCOMPARE(reader.answer().connectionClose, connectionClose);
            QCOMPARE(reader.answer().location, location);
            QCOMPARE(reader.failure(), failure);
        }
    }

    void success_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("location");
        QTest::addColumn<bool>("succeeded");

        // The range is 200 to 299. The rows test both ends and the values just outside, 199 and
        // 300.
        QTest::newRow("200") << 200 << false << true;
        QTest::newRow("299") << 299 << false << true;
        // Location turns even a 200 into a failure.
        QTest::newRow("200 with Location") << 200 << true << false;
        QTest::newRow("199") << 199 << false << false;
        QTest::newRow("300") << 300 << false << false;
        QTest::newRow("500") << 500 << false << false;
    }

    // No reader is needed here: the two values that decide the result are set by hand on a default
    // HttpAnswer.
    void success() {
        QFETCH(int, code);
        QFETCH(bool, location);
        QFETCH(bool, succeeded);
        HttpAnswer answer;
        answer.code = code;
        answer.location = location;
        QCOMPARE(answer.succeeded(), succeeded);
    }
};

// Runs without a GUI application. The moc include below is needed because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestHttpAnswerReader)
#include "tst_httpanswerreader.moc"
