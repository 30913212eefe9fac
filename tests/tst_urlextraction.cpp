/*
 * Checks how a log line becomes a URL entry and how entries wait in a bounded queue.
 * requestUrlEntry is called on fixed lines and on what ActivityLog offers as its last line, which
 * is the way the text takes from log to address. An empty result means that there is nothing to
 * fetch. The queue is tested on its own for the entries it drops, its count and its signal.
 */
#include "core/activitylog.h"
#include "core/urlextraction.h"
#include "core/urlqueue.h"

#include <QSignalSpy>
#include <QTest>

class TestUrlExtraction final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void entries_data();
    void entries();
    void queueDropsAndCountsWhenFull();
    void longLineIsExaminedOnItsFirst4096Bytes();
    void lineBreaksAtTheEndAreNeitherLoggedNorExamined_data();
    void lineBreaksAtTheEndAreNeitherLoggedNorExamined();
};

void TestUrlExtraction::entries_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("base");
    QTest::addColumn<QByteArray>("entry");
    // The slash of GET / belongs to the text that is replaced, so the base has to bring its own.
    const QByteArray b = "http://10.0.0.5/";
    QTest::newRow("bare path") << QByteArray("T GET /a HTTP/1.0") << b << QByteArray("T http://10.0.0.5/a");
    QTest::newRow("worked example") << QByteArray("T GET /objects/?op=set&v=5 HTTP/1.0") << b
                                    << QByteArray("T http://10.0.0.5/objects/?op=set&v=5");
    QTest::newRow("only 1.0 is removed")
        << QByteArray("T GET /a HTTP/1.1") << b << QByteArray("T http://10.0.0.5/a HTTP/1.1");
    // The blank in front of the version goes with it, which is why one blank and not two is left
    // before the x.
    QTest::newRow("version removed in any case, everywhere")
        << QByteArray("T GET /a http/1.0 x HTTP/1.0") << b << QByteArray("T http://10.0.0.5/a x");
    QTest::newRow("full address") << QByteArray("T GET http://h:81/p?q HTTP/1.0") << b
                                  << QByteArray("T http://h:81/p?q");
    // A line counts only if it holds the request word in exact capitals. Once it does, the
    // replacement itself ignores case, as the next row shows.
    QTest::newRow("lower case alone is nothing") << QByteArray("T get /a HTTP/1.0") << b << QByteArray();
    QTest::newRow("lower case replaced beside exact")
        << QByteArray("T GET /a get /b") << b << QByteArray("T http://10.0.0.5/a http://10.0.0.5/b");
    // An exact GET with a full address selects the rule that merely drops the word before the
    // address. The rule for bare paths is then left out, so GET /y stays as it is.
    QTest::newRow("full address rule alone")
        << QByteArray("T GET http://h/x GET /y") << b << QByteArray("T http://h/x GET /y");
    QTest::newRow("lower case full address beside exact")
        << QByteArray("T get http://a/ GET http://b/") << b << QByteArray("T http://a/ http://b/");
    QTest::newRow("https address") << QByteArray("T GET https://h/p?key=s HTTP/1.0") << b
                                   << QByteArray("T https://h/p?key=s");
    QTest::newRow("both forms, GET / left") << QByteArray("T GET https://a/ GET http://b/ GET /c") << b
                                            << QByteArray("T https://a/ http://b/ GET /c");
    QTest::newRow("lower case https beside exact https")
        << QByteArray("T get https://a/ GET https://b/") << b << QByteArray("T https://a/ https://b/");
    QTest::newRow("lower case https alone is nothing") << QByteArray("T get https://a/") << b << QByteArray();
    // The exact http form makes the line count, and the https form is then replaced too. The
    // scheme is written anew, so HTTPS comes out in small letters.
    QTest::newRow("lower case https beside exact http")
        << QByteArray("T GET http://a/ get HTTPS://b/") << b << QByteArray("T http://a/ https://b/");
    // Base and path are joined as they are, with no slash added: api and x become apix.
    QTest::newRow("base without slash")
        << QByteArray("T GET /x") << QByteArray("http://h/api") << QByteArray("T http://h/apix");
    QTest::newRow("empty base") << QByteArray("T GET /x HTTP/1.0") << QByteArray() << QByteArray("T x");
    // Both matches are replaced by the same text. A search that started over on its own output
    // would never end here.
    QTest::newRow("inserted text not searched again")
        << QByteArray("T GET /GET /") << QByteArray("GET /") << QByteArray("T GET /GET /");
    QTest::newRow("command echo") << QByteArray("T > GET /x HTTP/1.0") << b
                                  << QByteArray("T > http://10.0.0.5/x");
    QTest::newRow("no request line") << QByteArray("T LED=1") << b << QByteArray();
    QTest::newRow("empty line") << QByteArray() << b << QByteArray();
    // What is left is empty and can't be told from a line without a request; both mean no entry.
    QTest::newRow("nothing left") << QByteArray("GET /") << QByteArray() << QByteArray();
}

void TestUrlExtraction::entries() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, base);
    QFETCH(QByteArray, entry);
    QCOMPARE(requestUrlEntry(line, base), entry);
}

void TestUrlExtraction::queueDropsAndCountsWhenFull() {
    UrlQueue queue;
    QSignalSpy overflow(&queue, &UrlQueue::overflowChanged);
    // Entries are numbered from 0, and two more arrive than fit. The newest are refused and the
    // waiting ones stay, so the first one taken below is still 0.
    for (std::size_t i = 0; i < UrlQueue::kCapacity + 2; ++i)
        queue.enqueue(QByteArray::number(qulonglong(i)));
    QCOMPARE(queue.size(), UrlQueue::kCapacity);
    QCOMPARE(queue.droppedCount(), quint64(2));
    // The signal marks the change of state and not each loss: two drops, one signal.
    QCOMPARE(overflow.size(), 1);
    QCOMPARE(overflow.first().at(0).toBool(), true);

    // Taking one entry while more keep coming is still the same overflow.
    QCOMPARE(queue.takeFirst(), std::optional<QByteArray>("0"));
    // The entry just taken left one free place. This one fills it, and the next is the third loss
    // of the same overflow, so it is counted without a new signal.
    queue.enqueue("fits");
    queue.enqueue("dropped");
    QCOMPARE(overflow.size(), 1);
    QCOMPARE(queue.droppedCount(), quint64(3));

    // The overflow ends only when the queue has shrunk to kRecoveredSize, which lies below the
    // level reached above. That gap keeps the signal from switching to and fro while the queue
    // hovers near full. The count starts again from zero.
    while (queue.size() > UrlQueue::kRecoveredSize)
        queue.takeFirst();
    QCOMPARE(overflow.size(), 2);
    QCOMPARE(overflow.last().at(0).toBool(), false);
    QCOMPARE(queue.droppedCount(), quint64(0));
}

void TestUrlExtraction::longLineIsExaminedOnItsFirst4096Bytes() {
    ActivityLog log;
    // 4091 filler bytes and the blank reach 4092, so GET and its blank fill the rest up to 4096
    // and the slash is byte 4097. The request is cut one byte short and does not count.
    const QByteArray filler(ActivityLog::kReadLimit - 5, 'x');
    log.append(filler + " GET /late");
    QCOMPARE(requestUrlEntry(log.lastLine(), "B/"), QByteArray());

    log.append("T GET /" + QByteArray(5000, 'y'));
    const QByteArray entry = requestUrlEntry(log.lastLine(), "B/");
    // The seven bytes before the letters use up part of the limit, which leaves 4096 - 7 = 4089 of
    // the 5000.
    QCOMPARE(entry, "T B/" + QByteArray(ActivityLog::kReadLimit - 7, 'y'));
    QCOMPARE(log.lines().last().size(), 5007); // the log itself keeps the whole line
}

void TestUrlExtraction::lineBreaksAtTheEndAreNeitherLoggedNorExamined_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("entry");
    // The order of the break characters does not matter. Taking the version away works here too,
    // though the break stood right behind it.
    QTest::newRow("LF CR") << QByteArray("T GET /a HTTP/1.0\n\r") << QByteArray("T GET /a HTTP/1.0")
                           << QByteArray("T B/a");
    QTest::newRow("several") << QByteArray("T GET /a\r\n\n\r\r") << QByteArray("T GET /a")
                             << QByteArray("T B/a");
    // Only the run at the very end goes; a break with text after it belongs to the line and stays
    // in the entry as well.
    QTest::newRow("inner ones stay") << QByteArray("T GET /a\r\nb\n") << QByteArray("T GET /a\r\nb")
                                     << QByteArray("T B/a\r\nb");
}

void TestUrlExtraction::lineBreaksAtTheEndAreNeitherLoggedNorExamined() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, entry);
    ActivityLog log;
    QByteArray examined;
    // The line is read inside the signal, so the log must have stored it before it emits. Without
    // a signal the result would stay empty, and each row expects an entry.
    connect(&log, &ActivityLog::lineWritten, this, [&] { examined = requestUrlEntry(log.lastLine(), "B/"); });
    log.append(text);
    // One element exactly: the extra breaks must not leave empty lines behind.
    QCOMPARE(log.lines(), QList<QByteArray>{line});
    QCOMPARE(examined, entry);
}

QTEST_GUILESS_MAIN(TestUrlExtraction)
#include "tst_urlextraction.moc"
