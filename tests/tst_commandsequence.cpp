#include "core/activitylog.h"
#include "core/commandsequence.h"
#include "core/handoverrecord.h"
#include "core/instancesocket.h"
#include "device/seriallink.h"
#include "tests/support/programcopy.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/rawhttpclient.h"
#include "tests/support/testfiles.h"
#include "tests/support/webattack.h"
#include "tests/support/windowharness.h"
#include "web/server/commandwebserver.h"

#include <QSet>
#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Long enough for every command of a test to have run, on a loaded machine too.
constexpr int kLongWaitMs = 60000;

// The window connected to a board on a pseudo-terminal, its web server on; it
// takes the hand-overs of a program copy's second starts.
struct BoardServerWindow {
    DeviceFolder devices;
    PseudoTerminal board;
    ProgramCopy program;
    WindowHarness harness;
    quint16 port = freeTcpPort();

    BoardServerWindow() {
        QVERIFY(devices.plug(board));
        QVERIFY(program.isValid());
        harness.setInstanceKey(program.instanceKey());
        writeFileBytes(harness.settingsPath(),
                       "[User]\nPort=0\nRunWebserver=1\nWebServerPort=" + QByteArray::number(port) + "\n");
        harness.start();
        harness.button("btnConnect")->click();
        QVERIFY(window().serialLink().isOpen());
        QVERIFY(window().webServer().isActive());
    }

    TfrmMain &window() const { return harness.window(); }

    bool logHas(const QByteArray &text) const { return harness.logTexts().contains(text); }
};

// What the board's side of the terminal receives until it holds the text; nothing else runs meanwhile.
QByteArray readUntil(int master, QByteArray received, const QByteArray &text) {
    while (!received.contains(text)) {
        pollfd readable{master, POLLIN, 0};
        char buffer[256];
        if (poll(&readable, 1, kLongWaitMs) != 1)
            break;
        const ssize_t count = read(master, buffer, sizeof buffer);
        if (count <= 0)
            break;
        received.append(buffer, count);
    }
    return received;
}

int connectLocal(const QString &path) {
    const int descriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::copy(name.begin(), name.end(), address.sun_path);
    if (::connect(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

} // namespace

// Commands from every source take their turn one at a time on the main thread,
// which goes on serving everything else while a board command waits.
class TestCommandSequence final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void requestsRunOneAfterAnotherInArrivalOrder();
    void floodOfResetRequestsDoesNotNestCommands();
    void logAndTimersGoOnWhileABoardCommandWaits();
    void handOverWaitsForTheRequestBeforeIt();
    void localCommandsGoFirstAndClientsTakeTurns();
    void stopOrTheWindowsEndDuringAWaitEndsIt();
};

void TestCommandSequence::requestsRunOneAfterAnotherInArrivalOrder() {
    BoardServerWindow gateway;
    constexpr int kClients = 8;
    std::vector<std::unique_ptr<RawHttpClient>> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(std::make_unique<RawHttpClient>(gateway.port));
    for (int i = 0; i < kClients; ++i) {
        const QByteArray request = 'R' + QByteArray::number(i);
        clients[i]->send("GET /?" + request + "-1&" + request + "-2&" + request + "-3 HTTP/1.1\r\n\r\n");
    }

    constexpr qsizetype kCommandSize = 4; // "R0-1"
    const QByteArray received = gateway.board.receive(kClients * 3 * kCommandSize, kLongWaitMs);
    QCOMPARE(received.size(), kClients * 3 * kCommandSize);
    QSet<QByteArray> requests;
    for (qsizetype at = 0; at < received.size(); at += 3 * kCommandSize) {
        const QByteArray request = received.mid(at, 2);
        QCOMPARE(received.mid(at, 3 * kCommandSize), request + "-1" + request + "-2" + request + "-3");
        requests.insert(request);
    }
    QCOMPARE(requests.size(), kClients);
    for (const std::unique_ptr<RawHttpClient> &client : clients) {
        QVERIFY(client->waitForClose(kLongWaitMs));
        QVERIFY2(client->received().startsWith("HTTP/1.1 200 OK\r\n"), client->received().constData());
    }
    QCOMPARE(gateway.harness.errors, QStringList());
}

// Each command that a resetting client left runs in its turn, from the same depth of the stack.
void TestCommandSequence::floodOfResetRequestsDoesNotNestCommands() {
    BoardServerWindow gateway;
    quintptr shallowest = 0;
    quintptr deepest = ~quintptr(0);
    const ActivityLog &log = gateway.window().activityLog();
    connect(&log, &ActivityLog::lineWritten, this, [&] {
        if (!log.lastLine().contains(" > "))
            return;
        const auto here = quintptr(__builtin_frame_address(0));
        shallowest = std::max(shallowest, here);
        deepest = std::min(deepest, here);
    });
    RawHttpClient first(gateway.port);
    first.send("GET /?first HTTP/1.1\r\n\r\n");
    QCOMPARE(gateway.board.receive(5, kLongWaitMs), QByteArray("first"));

    constexpr int kFloodRequests = 80;
    std::thread flood([port = gateway.port] {
        for (int i = 0; i < kFloodRequests; ++i) {
            sendAndReset(port, "GET /?F HTTP/1.1\r\n\r\n", 0ms); // as the board's own clients may
            std::this_thread::sleep_for(25ms); // a rate far above what the board commands take
        }
    });
    QByteArray floodCommands;
    while (floodCommands.size() < kFloodRequests / 2) {
        const QByteArray more = gateway.board.receive(1, kLongWaitMs);
        if (more.isEmpty())
            break;
        floodCommands += more;
    }
    flood.join();
    QVERIFY2(floodCommands.size() >= kFloodRequests / 2, floodCommands.constData());

    // A normal request after the flood is answered, and its command reaches the board.
    RawHttpClient last(gateway.port);
    last.send("GET /?last HTTP/1.1\r\n\r\n");
    QVERIFY(gateway.board.receiveThrough("last", kLongWaitMs).endsWith("last"));
    QVERIFY(last.waitForClose(kLongWaitMs));
    QVERIFY2(last.received().startsWith("HTTP/1.1 200 OK\r\n"), last.received().constData());
    // One nested command level alone takes more than this.
    constexpr quintptr kStackSpread = 8 * 1024;
    QVERIFY2(shallowest - deepest < kStackSpread, QByteArray::number(qulonglong(shallowest - deepest)));
    QCOMPARE(gateway.harness.errors, QStringList());
}

// A long drain: the board reads nothing, so the command's bytes stay queued up to the bound.
void TestCommandSequence::logAndTimersGoOnWhileABoardCommandWaits() {
    BoardServerWindow gateway;
    QLabel *status = gateway.harness.label("lblURL");
    bool dispatchedBeforeNext = false;
    connect(&gateway.window().activityLog(), &ActivityLog::lineWritten, this, [&] {
        if (gateway.window().activityLog().lastLine().endsWith(" > next"))
            dispatchedBeforeNext = !status->text().isEmpty();
    });
    const QByteArray waiting(64 * 1024, 'w');
    gateway.window().HandleParam(waiting);
    gateway.window().HandleParam(waiting);
    gateway.window().HandleParam("next");
    // A line of the board asks for a request, which a tick of the dispatch timer takes.
    QVERIFY(gateway.board.send("GET /during HTTP/1.0\r"));
    QTRY_VERIFY_WITH_TIMEOUT(gateway.logHas(" > next"), kLongWaitMs);
    const QList<QByteArray> logged = gateway.harness.logTexts();
    const qsizetype lineAt = logged.indexOf(" GET /during HTTP/1.0");
    QVERIFY(lineAt >= 0 && lineAt < logged.indexOf(" > next"));
    QVERIFY(dispatchedBeforeNext);
}

// A second start's record that comes while a request's commands run takes its turn after them.
void TestCommandSequence::handOverWaitsForTheRequestBeforeIt() {
    BoardServerWindow gateway;
    const int handOver = connectLocal(gateway.program.instanceSocketPath());
    QVERIFY(handOver >= 0);
    RawHttpClient client(gateway.port);
    std::atomic<bool> done = false;
    QByteArray received;
    // The board's side, on a thread of its own, hands the record over once the request's first command came.
    std::thread board([&] {
        received = readUntil(gateway.board.masterFd(), {}, "W-1");
        const QByteArray record = HandOver::recordMessage(HandOver::HandOverTag, *HandOver::blockOf({"H-1"}));
        send(handOver, record.constData(), size_t(record.size()), MSG_NOSIGNAL);
        received = readUntil(gateway.board.masterFd(), received, "H-1");
        done = true;
    });
    client.send("GET /?W-1&W-2&W-3 HTTP/1.1\r\n\r\n");
    const bool finished = QTest::qWaitFor([&] { return done.load(); }, kLongWaitMs);
    board.join();
    QVERIFY(finished);
    QCOMPARE(received, QByteArray("W-1W-2W-3H-1"));
    QVERIFY(client.waitForClose(kLongWaitMs));
    QVERIFY(client.received().startsWith("HTTP/1.1 200 OK\r\n"));
    close(handOver);
}

// Network requests wait in turns by client address, each client's in their order; the user's own
// (a loopback request that may run PC commands) goes ahead of them at the next boundary.
void TestCommandSequence::localCommandsGoFirstAndClientsTakeTurns() {
    BoardServerWindow gateway;
    const CommandBacklog &backlog = gateway.window().commandSequence().backlog();
    // A third client's request holds the sequence for 6 s while the others come.
    constexpr int kHolding = 60;
    QStringList holdingCommands(kHolding, QStringLiteral("h"));
    RawHttpClient holding(gateway.port, QHostAddress(QHostAddress::LocalHost),
                          QHostAddress(QStringLiteral("127.0.0.3")));
    holding.send("GET /?" + holdingCommands.join(u'&').toLatin1() + " HTTP/1.1\r\n\r\n");
    QCOMPARE(gateway.board.receive(1, kLongWaitMs), QByteArray("h"));
    const QHostAddress otherClient(QStringLiteral("127.0.0.2"));
    struct Request {
        QByteArray command;
        QHostAddress source;
        QByteArray host;
    };
    const Request requests[] = {
        {"A1", QHostAddress::LocalHost, ""},
        {"A2", QHostAddress::LocalHost, ""},
        {"A3", QHostAddress::LocalHost, ""},
        {"B1", otherClient, ""},
        {"L1", QHostAddress::LocalHost, "Host: 127.0.0.1\r\n"},
    };
    std::vector<std::unique_ptr<RawHttpClient>> clients;
    for (const Request &request : requests) {
        clients.push_back(std::make_unique<RawHttpClient>(gateway.port, QHostAddress(QHostAddress::LocalHost),
                                                          request.source));
        clients.back()->send("GET /?" + request.command + " HTTP/1.1\r\n" + request.host + "\r\n");
        // In this order, each reserved before the next comes.
        const int reserved = 1 + int(clients.size());
        QVERIFY(QTest::qWaitFor([&] { return backlog.batches() == reserved; }, kLongWaitMs));
    }
    // Had the holding request ended before all came, one of them would be among its commands.
    QCOMPARE(gateway.board.receiveThrough("A3", kLongWaitMs), QByteArray(kHolding - 1, 'h') + "L1A1B1A2A3");
    QVERIFY(holding.waitForClose(kLongWaitMs));
    for (const std::unique_ptr<RawHttpClient> &client : clients) {
        QVERIFY(client->waitForClose(kLongWaitMs));
        QVERIFY2(client->received().startsWith("HTTP/1.1 200 OK\r\n"), client->received().constData());
    }
}

void TestCommandSequence::stopOrTheWindowsEndDuringAWaitEndsIt() {
    BoardServerWindow gateway;
    const QByteArray waiting(64 * 1024, 'w');
    gateway.window().HandleParam(waiting);
    gateway.window().HandleParam("dropped");
    gateway.harness.button("btnStop")->click();
    QVERIFY(gateway.harness.waitForCommands());
    QCOMPARE(gateway.harness.logTexts().last(), QByteArray(" > dropped"));

    gateway.harness.button("btnConnect")->click();
    gateway.window().HandleParam("again");
    QVERIFY(gateway.board.receiveThrough("again", kLongWaitMs).endsWith("again"));
    QVERIFY(gateway.harness.waitForCommands());

    // The window goes while a command waits and a request's commands wait behind it.
    gateway.window().HandleParam(waiting);
    RawHttpClient client(gateway.port);
    client.send("GET /?x&y HTTP/1.1\r\n\r\n");
    QVERIFY(QTest::qWaitFor([&] { return gateway.window().commandSequence().backlog().batches() == 1; },
                            kLongWaitMs));
    gateway.harness.closeWindow();
    QVERIFY(client.waitForClose(kLongWaitMs));
    QCOMPARE(client.received(), QByteArray());
    QCOMPARE(gateway.harness.errors, QStringList());
}

QTEST_MAIN(TestCommandSequence)
#include "tst_commandsequence.moc"
