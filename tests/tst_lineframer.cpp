/*
 * Feeds LineFramer byte chunks as reads might deliver them and compares the lines it hands out.
 * Both table tests append a chunk and then call takeLine() until it yields nothing, so whatever
 * carries over to the next chunk is held by the framer itself. A line keeps its end bytes, and one
 * that reaches kMaxLineLength before an end begins is handed out cut. The second table repeats
 * each case with the split moved around that limit.
 */
#include "device/lineframer.h"

#include <QTest>

using Chunks = QList<QByteArray>;

class tst_LineFramer final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void framesLines_data();
    void framesLines();
    void cutAtTheLimitWhereverReadsSplit_data();
    void cutAtTheLimitWhereverReadsSplit();
    void clearDropsIncompleteLine();
};

void tst_LineFramer::framesLines_data() {
    QTest::addColumn<QByteArray>("lineEnd");
    QTest::addColumn<bool>("lineMode");
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<Chunks>("lines");
    // Bytes the framer still holds once the last chunk is drained: the start of an unfinished
    // line.
    QTest::addColumn<qsizetype>("pending");

    const QByteArray cr("\r");
    // The first read gives "OK\r" and leaves the LF. The second read turns that into "\nT=21\r"
    // and leaves its own LF, hence one pending byte.
    QTest::newRow("LF after CR begins the next line")
        << cr << true << Chunks{"OK\r\n", "T=21\r\n"} << Chunks{"OK\r", "\nT=21\r"} << qsizetype(1);
    QTest::newRow("two lines in one read")
        << cr << true << Chunks{"A\rB\r"} << Chunks{"A\r", "B\r"} << qsizetype(0);
    QTest::newRow("no CR yet") << cr << true << Chunks{"abc"} << Chunks{} << qsizetype(3);
    QTest::newRow("CR in a later read")
        << cr << true << Chunks{"ab", "c", "\rd"} << Chunks{"abc\r"} << qsizetype(1);
    QTest::newRow("empty lines") << cr << true << Chunks{"\r\r"} << Chunks{"\r", "\r"} << qsizetype(0);
    // The length 5 is given because the leading NUL would otherwise end the literal at once.
    QTest::newRow("bytes unchanged") << cr << true << Chunks{QByteArray("\0\xff\n\x1b\r", 5)}
                                     << Chunks{QByteArray("\0\xff\n\x1b\r", 5)} << qsizetype(0);

    const QByteArray longLine = QByteArray(8000, 'x') + QByteArray(8000, 'y') + '\r';
    QTest::newRow("line longer than 8192 bytes")
        << cr << true << Chunks{longLine.left(8000), longLine.mid(8000)} << Chunks{longLine} << qsizetype(0);
    // The limit counts the CR: kMaxLineLength - 1 letters and the CR fill it exactly.
    const QByteArray largest = QByteArray(LineFramer::kMaxLineLength - 1, 'z') + '\r';
    QTest::newRow("longest line with its CR")
        << cr << true << Chunks{largest} << Chunks{largest} << qsizetype(0);
    const QByteArray endless(LineFramer::kMaxLineLength, 'z');
    QTest::newRow("exactly the limit without CR, at once")
        << cr << true << Chunks{endless} << Chunks{endless} << qsizetype(0);
    // The second read brings the letters up to the limit, so they go out without an end and the CR
    // that follows becomes a line of its own.
    QTest::newRow("line without CR cut at the limit")
        << cr << true << Chunks{endless.left(1000), endless.mid(1000) + "\r"} << Chunks{endless, "\r"}
        << qsizetype(0);

    // The CR after "a" is not followed by LF and stays in the line. The CR closing the first read
    // must be kept until the LF arrives; "c" then remains pending.
    QTest::newRow("two-byte line end split across reads")
        << QByteArray("\r\n") << true << Chunks{"a\rb\r", "\nc"} << Chunks{"a\rb\r\n"} << qsizetype(1);
    // Without line mode each chunk comes out as it went in, whatever end bytes it holds.
    QTest::newRow("line mode off") << cr << false << Chunks{"ab\rc", "d"} << Chunks{"ab\rc", "d"}
                                   << qsizetype(0);
}

void tst_LineFramer::framesLines() {
    QFETCH(QByteArray, lineEnd);
    QFETCH(bool, lineMode);
    QFETCH(Chunks, chunks);
    QFETCH(Chunks, lines);
    QFETCH(qsizetype, pending);

    LineFramer framer(lineEnd);
    framer.setLineMode(lineMode);
    Chunks taken;
    for (const QByteArray &chunk : chunks) {
        framer.append(chunk);
        while (std::optional<QByteArray> line = framer.takeLine())
            taken.append(*line);
    }
    QCOMPARE(taken, lines);
    QCOMPARE(framer.pendingBytes(), pending);
}

void tst_LineFramer::cutAtTheLimitWhereverReadsSplit_data() {
    QTest::addColumn<QByteArray>("lineEnd");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Chunks>("lines");

    constexpr qsizetype kMax = LineFramer::kMaxLineLength;
    const QByteArray crlf("\r\n");
    const QByteArray justUnder(kMax - 1, 'z');
    // kMax - 1 letters and two end bytes make kMax + 1 bytes. The line stays whole because its end
    // begins below the limit.
    QTest::newRow("CR LF beginning just under the limit ends the line")
        << crlf << justUnder + "\r\nnext\r\n"
        << Chunks{justUnder + "\r\n", "next\r\n"};
    const QByteArray full(kMax, 'z');
    QTest::newRow("CR LF beginning at the limit follows the cut") << crlf << full + "\r\nnext\r\n"
                                                                  << Chunks{full, "\r\n", "next\r\n"};
    // The CR takes the last place below the limit and could begin an end until "x" rules that out;
    // then the line is cut at kMax bytes, CR included.
    QTest::newRow("CR alone under the limit is no line end") << crlf << justUnder + "\rx\r\n"
                                                             << Chunks{justUnder + '\r', "x\r\n"};
    const QByteArray threeBytes("END");
    QTest::newRow("three-byte end across the limit")
        << threeBytes << full.left(kMax - 2) + "ENDnextEND" << Chunks{full.left(kMax - 2) + "END", "nextEND"};
    const QByteArray cr("\r");
    QTest::newRow("CR at the limit follows the cut")
        << cr << full + "\rnext\r" << Chunks{full, "\r", "next\r"};
}

// The lines do not depend on where the reads part the bytes.
void tst_LineFramer::cutAtTheLimitWhereverReadsSplit() {
    QFETCH(QByteArray, lineEnd);
    QFETCH(QByteArray, bytes);
    QFETCH(Chunks, lines);

    constexpr qsizetype kMax = LineFramer::kMaxLineLength;
    // Seven splits from kMax - 3 to kMax + 3. With CR LF beginning at kMax - 1, the split at kMax
    // parts the two bytes, so the framer must wait for the next read instead of cutting there. For
    // the shortest sample, kMax + 3 bytes long, the last split also appends an empty chunk.
    for (qsizetype split = kMax - 3; split <= kMax + 3; ++split) {
        LineFramer framer(lineEnd);
        Chunks taken;
        for (const QByteArray &chunk : {bytes.left(split), bytes.mid(split)}) {
            framer.append(chunk);
            while (std::optional<QByteArray> line = framer.takeLine())
                taken.append(*line);
        }
        QVERIFY2(taken == lines, qPrintable(QStringLiteral("split at %1: %2 lines, the first %3 bytes")
                                                .arg(split)
                                                .arg(taken.size())
                                                .arg(taken.value(0).size())));
        QCOMPARE(framer.pendingBytes(), 0);
    }
}

void tst_LineFramer::clearDropsIncompleteLine() {
    // Built without a line end, so the last check also shows that the default one is CR.
    LineFramer framer;
    framer.append("abc");
    QVERIFY(!framer.takeLine());
    framer.clear();
    QCOMPARE(framer.pendingBytes(), 0);
    framer.append("d\r");
    // Had "abc" survived clear(), this would be "abcd\r".
    QCOMPARE(framer.takeLine(), QByteArray("d\r"));
}

QTEST_GUILESS_MAIN(tst_LineFramer)
#include "tst_lineframer.moc"
