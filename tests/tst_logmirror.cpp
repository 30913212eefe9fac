/*
 * Checks the exact bytes LogMirror puts on a descriptor, using a fresh pipe for each test: the
 * mirror writes to one end and readAvailable() drains the other. One test covers escaping and
 * cutting of lines, the other a pipe that is full.
 */
#include "base/timestamp.h"
#include "core/logmirror.h"

#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

// The activity log's copy on a descriptor, as the journal of a gateway nobody watches reads it.
class TestLogMirror final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void eachLineIsOneLineOfText();
    void aReaderThatStoppedNeverHoldsUpTheGateway();

private:
    QByteArray readAvailable() const;

    int m_read = -1;
    int m_write = -1;
};

void TestLogMirror::init() {
    int ends[2];
    QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);
    m_read = ends[0];
    m_write = ends[1];
    // Only the read end is non-blocking, so draining an empty pipe returns; the write end stays
    // blocking, and a plain write to it when full would hang.
    QCOMPARE(::fcntl(m_read, F_SETFL, O_NONBLOCK), 0);
}

void TestLogMirror::cleanup() {
    ::close(m_read);
    ::close(m_write);
}

QByteArray TestLogMirror::readAvailable() const {
    QByteArray bytes;
    char buffer[65536];
    // Ends when read returns -1 on the emptied pipe, as the write end is still open and there is
    // no end of file.
    for (ssize_t got; (got = ::read(m_read, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, got);
    return bytes;
}

void TestLogMirror::eachLineIsOneLineOfText() {
    LogMirror mirror(m_write);
    const QByteArray stamp = timestampText() + ' ';
    mirror.write(stamp + "board \x1b[2Jsays\r\nhello\x7f\tthere");
    mirror.write(stamp + QByteArray(2000, 'a'));
    // Control bytes become visible text, CR LF becomes one space and a tab stays. The 512 bytes
    // kept include the stamp: with a 24-byte stamp, 488 letters remain and the note says 2024
    // bytes.
    QCOMPARE(readAvailable(),
             stamp + "board \\x1b[2Jsays hello\\x7f\tthere\n" + stamp + QByteArray(512 - stamp.size(), 'a') +
                 " \u2026 [line cut: " + QByteArray::number(stamp.size() + 2000) + " bytes]\n");
}

void TestLogMirror::aReaderThatStoppedNeverHoldsUpTheGateway() {
    const QByteArray block(4096, 'x');
    // Fills the pipe until poll, with no timeout, no longer reports room; checking first keeps the
    // blocking write from hanging.
    for (pollfd ready{m_write, POLLOUT, 0}; ::poll(&ready, 1, 0) == 1;)
        QCOMPARE(::write(m_write, block.constData(), size_t(block.size())), ssize_t(block.size()));

    LogMirror mirror(m_write);
    const QByteArray stamp = timestampText() + ' ';
    for (int i = 0; i < 3; ++i)
        mirror.write(stamp + "unread " + QByteArray::number(i));
    // This read also empties the pipe, which gives the next line room and lets it report the three
    // dropped ones.
    QVERIFY(!readAvailable().contains("unread"));
    mirror.write(stamp + "read again");
    QCOMPARE(readAvailable(), stamp + "read again (3 lines before not written)\n");
}

QTEST_GUILESS_MAIN(TestLogMirror)
#include "tst_logmirror.moc"
