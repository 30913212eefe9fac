#include "base/gatewayerror.h"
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

#include <QEventLoop>
#include <QSet>
#include <QTest>
#include <QTimer>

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
using namespace Qt::Literals::StringLiterals;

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

// A sequence of its own over a link that a test may open. Its runner records each command and
// when it began; "fail" fails, every other command writes itself to the link and counts as a board
// command, so the pause and the drain follow it.
struct RecordingSequence {
    using Clock = std::chrono::steady_clock;

    DeviceFolder devices;
    PseudoTerminal board;
    SerialLink link;
    QList<QByteArray> ran;
    // When each command began and when it had been written.
    std::vector<Clock::time_point> ranAt;
    std::vector<Clock::time_point> writtenAt;
    std::function<void()> onWrite; // runs as a command is written
    CommandSequence sequence{link, [this](const QByteArray &command) {
                                 if (command == "fail")
                                     throw GatewayError(u"Command failed: <b>"_s);
                                 ran.append(command);
                                 ranAt.push_back(Clock::now());
                                 link.write(command);
                                 if (onWrite)
                                     onWrite();
                                 writtenAt.push_back(Clock::now());
                                 return true;
                             }};

    bool openLink() {
        link.setPort(2); // the first device
        return devices.plug(board) && link.open();
    }
    bool waitUntilIdle() const {
        return QTest::qWaitFor([this] { return sequence.isIdle(); }, kLongWaitMs);
    }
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
    void purgeLeavesWhatTheTerminalTook();
    void pauseIsNeverShorter();
    void pauseAndDrainEndWithinTheirBound();
    void failingCommandEndsItsRequestWith500();
    void stopInAnErrorBoxRunsNothingMore();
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

// A pseudo-terminal never says what it holds: a command counts as sent once the terminal took it,
// and a later command's purge leaves it there, with as much of the later one as it took.
void TestCommandSequence::purgeLeavesWhatTheTerminalTook() {
    BoardServerWindow gateway;
    const QByteArray first(8 * 1024, 'A');
    const QByteArray reply = RawHttpClient::exchange(gateway.port, "GET /?" + first + " HTTP/1.1\r\n\r\n");
    QVERIFY2(reply.startsWith("HTTP/1.1 200 OK\r\n"), reply.left(100).constData());
    // Far more than the terminal has room for while the board reads nothing: it is purged at the bound.
    QByteArray later(32 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < later.size(); ++i)
        later[i] = char('a' + i % 26);
    const QByteArray laterReply =
        RawHttpClient::exchange(gateway.port, "GET /?" + later + " HTTP/1.1\r\n\r\n");
    QVERIFY2(laterReply.startsWith("HTTP/1.1 200 OK\r\n"), laterReply.left(100).constData());
    gateway.window().HandleParam("#END");

    QByteArray received = gateway.board.receiveThrough("#END", kLongWaitMs);
    QVERIFY(received.endsWith("#END"));
    received.chop(4);
    QCOMPARE(received.left(first.size()), first);
    const QByteArray laterSent = received.sliced(first.size());
    QVERIFY2(!laterSent.isEmpty() && laterSent.size() < later.size(),
             QByteArray::number(laterSent.size()).constData());
    QVERIFY(later.startsWith(laterSent));
}

// A pause counts from the end of one command to the start of the next. Commands that take
// different times begin their pauses at different points of the clock, at some of which a coarse
// timer would end the pause up to 5 ms early.
void TestCommandSequence::pauseIsNeverShorter() {
    RecordingSequence commands;
    commands.onWrite = [&commands] { std::this_thread::sleep_for(commands.ran.size() * 7ms % 50); };
    constexpr int kCommands = 30;
    QList<QByteArray> batch;
    for (int i = 0; i < kCommands; ++i)
        batch.append("c" + QByteArray::number(i));
    commands.sequence.enqueue(batch, [](const std::optional<QString> &) {});
    QVERIFY(commands.waitUntilIdle());
    QCOMPARE(commands.ran, batch);
    for (int i = 1; i < kCommands; ++i) {
        const auto gap = commands.ranAt[i] - commands.writtenAt[i - 1];
        QVERIFY2(
            gap >= CommandCost::kBoardCommandPause,
            qPrintable(u"%1 us"_s.arg(std::chrono::duration_cast<std::chrono::microseconds>(gap).count())));
    }
}

// The board reads nothing, and the command needs far longer than the bound at the line's speed.
// The drain ends at the bound counted from the write, so before a timer started with the write
// that runs a little longer.
void TestCommandSequence::pauseAndDrainEndWithinTheirBound() {
    RecordingSequence commands;
    QVERIFY(commands.openLink());
    constexpr auto kLater = 50ms;
    bool laterTimerFired = false;
    QTimer laterTimer;
    laterTimer.setSingleShot(true);
    laterTimer.setTimerType(Qt::PreciseTimer);
    connect(&laterTimer, &QTimer::timeout, this, [&] { laterTimerFired = true; });
    std::optional<bool> firedBeforeNext;
    commands.onWrite = [&] {
        if (commands.ran.last() == "next")
            firedBeforeNext = laterTimerFired;
        else
            laterTimer.start(SerialLink::kDrainLimit + kLater);
    };
    commands.sequence.enqueue({QByteArray(256 * 1024, 'w'), "next"}, [](const std::optional<QString> &) {});
    QVERIFY(commands.waitUntilIdle());
    QCOMPARE(firedBeforeNext, std::optional<bool>(false));
    // The bytes could not leave: the wait went to its bound.
    QVERIFY(commands.ranAt[1] - commands.ranAt[0] >= SerialLink::kDrainLimit);
}

// The sequence's own failure ends the request's batch; the server answers it with 500.
void TestCommandSequence::failingCommandEndsItsRequestWith500() {
    RecordingSequence commands;
    CommandWebServer server;
    server.setCommandRunner(
        [&commands](const QList<QByteArray> &batch, const std::optional<CommandTicket> &,
                    const CommandWebServer::CommandsRan &ran) { commands.sequence.enqueue(batch, ran); });
    const quint16 port = freeTcpPort();
    server.setPort(port);
    QCOMPARE(server.start(), QString());
    const QByteArray message = "Command failed: &lt;b&gt;";
    QCOMPARE(RawHttpClient::exchange(port, "GET /?a&fail&c HTTP/1.1\r\n\r\n"),
             "HTTP/1.1 500 Internal Server Error\r\nServer: BorvaneGW\r\nContent-Type: text/html\r\n"
             "Content-Length: " +
                 QByteArray::number(message.size()) + "\r\n\r\n" + message);
    QCOMPARE(commands.ran, QList<QByteArray>{"a"});
    // Only its own batch ended.
    const QByteArray next = RawHttpClient::exchange(port, "GET /?d HTTP/1.1\r\n\r\n");
    QVERIFY2(next.startsWith("HTTP/1.1 200 OK\r\n"), next.constData());
    QCOMPARE(commands.ran, (QList<QByteArray>{"a", "d"}));
}

// Exit while a failure's error box shows: a batch that came meanwhile never runs.
void TestCommandSequence::stopInAnErrorBoxRunsNothingMore() {
    RecordingSequence commands;
    bool boxShown = false;
    commands.sequence.enqueue({"fail"}, [&](const std::optional<QString> &failure) {
        QVERIFY(failure);
        boxShown = true;
        QEventLoop box;
        QTimer::singleShot(0, &box, [&] {
            commands.sequence.enqueue({"meanwhile"}, [](const std::optional<QString> &) {});
            commands.sequence.stop();
            box.quit();
        });
        box.exec();
    });
    QVERIFY(boxShown);
    QCOMPARE(commands.ran, QList<QByteArray>{});
    commands.sequence.enqueue({"after"}, [](const std::optional<QString> &) {});
    QCOMPARE(commands.ran, QList<QByteArray>{});
    QVERIFY(commands.sequence.isIdle());
}

QTEST_MAIN(TestCommandSequence)
#include "tst_commandsequence.moc"
