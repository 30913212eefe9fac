#include "tests/support/boardsink.h"
#include "tests/support/procstatus.h"
#include "tests/support/programcopy.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/rawhttpclient.h"
#include "tests/support/testfiles.h"
#include "tests/support/testwait.h"
#include "tests/support/webattack.h"

#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <thread>

#include <sys/resource.h>

namespace {

constexpr int kClients = 1024;
// Once the last client of a flood has gone, the program holds at most this much more than
// before it, this soon.
constexpr qint64 kGivenBackWithin = 20 * 1000 * 1000;
constexpr int kGivenBackMs = 5000;

double megabytes(qint64 bytes) {
    return double(bytes) / 1e6;
}

} // namespace

// The real program, its board on a pseudo-terminal that reads all it gets, under a flood of
// web clients; its memory as /proc shows it.
class TestFloodMemory final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void memoryComesBackAfterNeverReadingClients_data();
    void memoryComesBackAfterNeverReadingClients();
};

void TestFloodMemory::memoryComesBackAfterNeverReadingClients_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("refused");
    QTest::newRow("1 MiB posts, refused") << refusedMebibytePost() << true;
    // Each connection holds less than a large buffer, all of them together up to their bound.
    QTest::newRow("posts that stop after 300 kB")
        << "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1048576\r\n\r\n" + QByteArray(300000, 'a')
        << false;
}

// Each client sends its request and never reads, until all of them reset.
void TestFloodMemory::memoryComesBackAfterNeverReadingClients() {
    QFETCH(QByteArray, request);
    QFETCH(bool, refused);
    rlimit limit{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 4096));
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &limit), 0);

    DeviceFolder devices;
    PseudoTerminal board;
    QVERIFY(devices.plug(board));
    ProgramCopy program;
    QVERIFY(program.isValid());
    const quint16 port = freeTcpPort();
    writeFileBytes(program.settingsPath(), "[User]\nPort=0\nAutoStart=1\nRunWebserver=1\nWebServerPort=" +
                                               QByteArray::number(port) + "\n");
    program.process().setProcessChannelMode(QProcess::ForwardedChannels);
    QVERIFY(program.start());
    QVERIFY(QTest::qWaitFor([&] { return program.holdsOpen(board.slavePath()); }, kWaitMs));
    const BoardSink reader(board.masterFd());
    QVERIFY(RawHttpClient::exchange(port, "GET /?ready HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 200 OK"));
    const qint64 pid = program.process().processId();
    const qint64 baseline = residentBytes(pid);

    NeverReadingClients clients;
    std::atomic<int> opened{-1};
    std::thread attack([&] { opened = clients.open(port, kClients, request, std::chrono::minutes(2)); });
    const bool attacked = QTest::qWaitFor([&opened] { return opened >= 0; }, 3 * kWaitMs);
    attack.join();
    QVERIFY(attacked);
    QCOMPARE(int(opened), kClients);
    // Each has its refusal waiting, or was closed to keep the buffers within their bound.
    if (refused)
        QTRY_COMPARE_WITH_TIMEOUT(clients.answeredCount(), kClients, kWaitMs);
    const qint64 flooded = residentBytes(pid);

    clients.resetAll();
    QElapsedTimer sinceLastClose;
    sinceLastClose.start();
    const bool givenBack =
        QTest::qWaitFor([&] { return residentBytes(pid) < baseline + kGivenBackWithin; }, kGivenBackMs);
    const qint64 after = residentBytes(pid);
    qInfo("resident: %.1f MB before, %.1f MB under the flood, %.1f MB %lld ms after the last client closed",
          megabytes(baseline), megabytes(flooded), megabytes(after), sinceLastClose.elapsed());
    QVERIFY2(givenBack || !kResidentMemoryIsJudged, qPrintable(QString::number(after)));
    // The program still serves.
    QVERIFY(RawHttpClient::exchange(port, "GET /?after HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 200 OK"));
}

QTEST_GUILESS_MAIN(TestFloodMemory)
#include "tst_floodmemory.moc"
