#include "tests/support/blockingclient.h"
#include "tests/support/boardsink.h"
#include "tests/support/procstatus.h"
#include "tests/support/programcopy.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/rawhttpclient.h"
#include "tests/support/testfiles.h"
#include "tests/support/testwait.h"
#include "tests/support/webattack.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <climits>
#include <future>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// What the user's commands and another client may have to wait, whatever a client does.
constexpr auto kLocalWait = 12s;
constexpr auto kOtherClientWait = 25s;
constexpr auto kAfterFloodWait = 15s;
constexpr auto kPatience = 60s; // of a client that honours Retry-After, far beyond the bounds
// A LAN client names the gateway by a name that is no loopback one.
const QByteArray kLanHost = "Host: gateway.example\r\n";
constexpr quint32 kOtherClient = 0x7f000002; // 127.0.0.2: another peer on this computer
constexpr qint64 kResidentBound = 250 * 1000 * 1000;

QByteArray emptyCommands(int count, const QByteArray &host) {
    return "GET /?" + QByteArray(count - 1, '&') + " HTTP/1.1\r\n" + host + "\r\n";
}

// The program with a board on a pseudo-terminal that takes all it is sent, its web server on.
class Gateway final {
public:
    bool start() {
        if (!m_devices.plug(m_board) || !m_program.isValid())
            return false;
        writeFileBytes(m_program.settingsPath(),
                       "[User]\r\nPort=0\r\nAutoStart=1\r\nRunWebserver=1\r\nWebServerPort=" +
                           QByteArray::number(m_port) + "\r\n");
        m_program.process().setProcessChannelMode(QProcess::ForwardedChannels);
        if (!m_program.start() ||
            !QTest::qWaitFor([this] { return m_program.holdsOpen(m_board.slavePath()); }, kWaitMs) ||
            !QTest::qWaitFor([this] { return RawHttpClient(m_port).isConnected(); }, kWaitMs))
            return false;
        m_sink = std::make_unique<BoardSink>(m_board.masterFd());
        return true;
    }

    quint16 port() const { return m_port; }
    ProgramCopy &program() { return m_program; }
    BoardSink &board() { return *m_sink; }
    qint64 pid() { return m_program.process().processId(); }

private:
    DeviceFolder m_devices;
    PseudoTerminal m_board;
    ProgramCopy m_program;
    quint16 m_port = freeTcpPort();
    std::unique_ptr<BoardSink> m_sink;
};

} // namespace

// The real program under attack by network clients: the user's own commands and those of
// another client still run in time, and memory stays bounded.
class TestPendingWork final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void oneClientLocksNobodyOut();
    void normalCommandRunsSoonAfterAFlood();
};

void TestPendingWork::oneClientLocksNobodyOut() {
    Gateway gateway;
    QVERIFY(gateway.start());
    QVERIFY(resetPeakResident(gateway.pid()));
    const quint16 port = gateway.port();

    // Each would take 100 s: refused whole, and nothing waits.
    const QByteArray tooLong = emptyCommands(1000, kLanHost);
    for (int i = 0; i < 1000; ++i)
        QCOMPARE(sendAndReset(port, tooLong, std::chrono::milliseconds(kWaitMs)), 413);
    gateway.board().watchFor("FIRST");
    QVERIFY(blockingExchange(port, "GET /?FIRST HTTP/1.1\r\n" + kLanHost + "\r\n")
                .startsWith("HTTP/1.1 200 OK\r\n"));
    QVERIFY(gateway.board().waitFor("FIRST", Clock::now() + 5s));

    // Each takes 10 s, the most a request may hold; the client resets them.
    const QByteArray longest = emptyCommands(100, kLanHost);
    QCOMPARE(resetFlood(port, longest, 10ms, 1000, std::chrono::milliseconds(kWaitMs * 10)), 1000);

    QTemporaryDir folder;
    const QString script = folder.filePath(QStringLiteral("local.sh"));
    const QString ran = script + QStringLiteral(".ran");
    writeFileBytes(script, "#!/bin/sh\n: > \"$0.ran\"\n");
    QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    gateway.board().watchFor("HANDOVER");
    gateway.board().watchFor("MARK");
    const Clock::time_point sent = Clock::now();
    auto local = std::async(std::launch::async, [&] {
        return blockingExchange(port,
                                "GET /?cmd:run:" + script.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                                int(std::chrono::milliseconds(kPatience).count()));
    });
    QProcess second;
    second.start(gateway.program().programPath(), {QStringLiteral("HANDOVER")});
    auto other = std::async(std::launch::async, [&] {
        return exchangeHonouringRetryAfter(port, "GET /?MARK HTTP/1.1\r\n" + kLanHost + "\r\n", kOtherClient,
                                           kPatience);
    });

    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(ran); },
                            int(std::chrono::milliseconds(kLocalWait).count())));
    QVERIFY(gateway.board().waitFor("HANDOVER", sent + kLocalWait));
    QVERIFY(gateway.board().waitFor("MARK", sent + kOtherClientWait));
    QVERIFY(local.get().startsWith("HTTP/1.1 200 OK\r\n"));
    QVERIFY(second.waitForFinished(kWaitMs));
    QCOMPARE(second.exitCode(), 0);
    const PatientExchange exchange = other.get();
    qInfo("the other client was refused %d times", exchange.refusals);
    QVERIFY2(exchange.reply.startsWith("HTTP/1.1 200 OK\r\n"), exchange.reply.constData());
    QVERIFY(exchange.refusalsSaidWhen);
    const qint64 peak = peakResidentBytes(gateway.pid());
    qInfo("peak resident %.1f MB", double(peak) / 1e6);
    QVERIFY2(peak < kResidentBound || !kResidentMemoryIsJudged, qPrintable(QString::number(peak)));
}

// Two clients send one-command requests as fast as they can and reset each: afterwards a normal
// request, from the same address, has not long to wait.
void TestPendingWork::normalCommandRunsSoonAfterAFlood() {
    Gateway gateway;
    QVERIFY(gateway.start());
    const quint16 port = gateway.port();
    const QByteArray flood = "GET /?x HTTP/1.1\r\n" + kLanHost + "\r\n";
    std::atomic<int> sent{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 2; ++i)
        clients.emplace_back([&] { sent += resetFlood(port, flood, 10ms, INT_MAX, 20s); });
    for (std::thread &client : clients)
        client.join();
    qInfo("%d requests of the flood sent", int(sent));
    gateway.board().watchFor("MARK");
    const Clock::time_point ended = Clock::now();
    auto mark = std::async(std::launch::async, [&] {
        return exchangeHonouringRetryAfter(port, "GET /?MARK HTTP/1.1\r\n" + kLanHost + "\r\n", 0, kPatience);
    });
    QVERIFY(gateway.board().waitFor("MARK", ended + kAfterFloodWait));
    const PatientExchange exchange = mark.get();
    QVERIFY2(exchange.reply.startsWith("HTTP/1.1 200 OK\r\n"), exchange.reply.constData());
    QVERIFY(exchange.refusalsSaidWhen);
}

QTEST_GUILESS_MAIN(TestPendingWork)
#include "tst_pendingwork.moc"
