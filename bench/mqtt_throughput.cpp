// Board lines through the gateway to a subscriber of the same broker: a pseudo-terminal
// drives 40-byte lines at full speed into the gateway (data log off), a subscriber of
// the bench's own Mosquitto broker counts what arrives on <Topic>/line; then the time
// from a command message published to the broker to its first byte readable on the
// board, one command at a time (each waits out the one before it).
//
// mqtt_throughput [program [lines [commands]]]
#include "bench/benchgateway.h"
#include "bench/processusage.h"
#include "tests/support/mosquittobroker.h"
#include "tests/support/pseudoterminal.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace {

constexpr qsizetype kLineLength = 40;
constexpr qsizetype kDefaultLines = 200000;
constexpr int kDefaultCommands = 101;
constexpr int kFinishTimeout = 300000; // ms
constexpr char kTopic[] = "bench";

QByteArray benchLine(qsizetype number) {
    QByteArray line = "L" + QByteArray::number(number).rightJustified(8, '0') + " T=21";
    return line + QByteArray(kLineLength - 1 - line.size(), '.');
}

double seconds(const QElapsedTimer &timer) {
    return double(timer.nsecsElapsed()) / 1e9;
}

// A subscriber on its own libmosquitto thread: counts the lines, checks their order.
class LineCounter final {
public:
    // Both callbacks are set before the connection starts, so no event can arrive without them.
    // The object itself is the user pointer that comes back as self.
    explicit LineCounter(quint16 port) {
        mosquitto_lib_init();
        m_client = mosquitto_new(nullptr, true, this);
        mosquitto_message_callback_set(m_client,
                                       [](mosquitto *, void *self, const mosquitto_message *message) {
                                           static_cast<LineCounter *>(self)->take(message);
                                       });
        // Subscribing on connect renews the subscription after a reconnect too, which a clean
        // session would otherwise lose.
        mosquitto_connect_callback_set(m_client, [](mosquitto *client, void *, int) {
            mosquitto_subscribe(client, nullptr, "bench/line", 1);
        });
        mosquitto_connect(m_client, "127.0.0.1", port, 60);
        mosquitto_loop_start(m_client);
    }
    // The order matters: loop_stop without force waits for the thread to end, which it does after
    // the disconnect, and the client may be destroyed once no thread uses it.
    ~LineCounter() {
        mosquitto_disconnect(m_client);
        mosquitto_loop_stop(m_client, false);
        mosquitto_destroy(m_client);
    }
    void publishCommand(const QByteArray &text) {
        mosquitto_publish(m_client, nullptr, "bench/command", int(text.size()), text.constData(), 1, false);
    }
    QByteArray last() {
        const std::lock_guard lock(m_mutex);
        return m_last;
    }
    qint64 received() const { return m_received; }
    qint64 outOfOrder() const { return m_outOfOrder; }
    void reset() {
        const std::lock_guard lock(m_mutex);
        m_received = 0;
        m_outOfOrder = 0;
        m_expected = 0;
    }

private:
    // Runs on the libmosquitto thread while main reads the results. The mutex covers m_last and
    // m_expected; the two counters are atomic so that they can be read without it.
    void take(const mosquitto_message *message) {
        const QByteArray line(static_cast<const char *>(message->payload), message->payloadlen);
        const std::lock_guard lock(m_mutex);
        // Stored ahead of the filter, so the "ready" lines of the start-up are seen by last() but
        // not counted.
        m_last = line;
        if (!line.startsWith('L'))
            return;
        ++m_received;
        if (line != benchLine(m_expected))
            ++m_outOfOrder;
        ++m_expected;
    }

    mosquitto *m_client;
    std::mutex m_mutex;
    QByteArray m_last;
    std::atomic<qint64> m_received = 0;
    std::atomic<qint64> m_outOfOrder = 0;
    qint64 m_expected = 0;
};

// Looks before checking the deadline, so a condition that already holds succeeds even with no time
// left.
bool waitFor(const std::function<bool()> &done, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::usleep(200);
    }
    return true;
}

// Sorts its own copy, so the caller's list keeps the order of measurement. The list must not be
// empty. With 101 values a share of 0.5 picks index 50, the median, and 0.99 picks index 99, the
// second largest.
double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(share * double(values.size())))];
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication application(argc, argv);
    const QString program = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(GATEWAY_PROGRAM);
    // Zero, a negative number or text that is no number falls back to the default.
    const qsizetype lineCount =
        argc > 2 && QByteArray(argv[2]).toLongLong() > 0 ? QByteArray(argv[2]).toLongLong() : kDefaultLines;
    const int commandCount =
        argc > 3 && QByteArray(argv[3]).toInt() > 0 ? QByteArray(argv[3]).toInt() : kDefaultCommands;

    // Locals are destroyed in reverse order, so the gateway goes before the terminal and the
    // counter, and the broker goes last.
    MosquittoBroker broker;
    if (!broker.start()) {
        std::fprintf(stderr, "the broker did not start\n");
        return 1;
    }
    LineCounter counter(broker.port());
    PseudoTerminal terminal;
    DeviceFolder devices;
    BenchGateway gateway(program);
    AutoConnectSettings settings{.port = 0};
    settings.extraSections = "[Mqtt]\nBroker=" + broker.url() + "\nTopic=" + kTopic + "\n";
    if (!terminal.isOpen() || !devices.plug(terminal) || !gateway.start(settings)) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(program));
        return 1;
    }
    // A "ready" that comes back to the counter proves the whole route: terminal opened, broker
    // reached, subscription active. It is sent again at each look because earlier ones may have
    // gone out before the route was complete.
    if (!waitFor(
            [&] {
                terminal.send("ready\r", 100);
                return counter.last() == "ready";
            },
            BenchGateway::kStartTimeout)) {
        std::fprintf(stderr, "the gateway did not reach the broker\n");
        return 1;
    }

    // The whole load is built before the clock starts, so formatting the lines does not count as
    // transfer time.
    QByteArray bytes;
    bytes.reserve(lineCount * kLineLength);
    for (qsizetype i = 0; i < lineCount; ++i)
        bytes += benchLine(i) + '\r';
    counter.reset();
    // CPU time is taken as a difference, which leaves out what the gateway spent on starting.
    const ProcessUsage before = processUsage(gateway.pid());
    QElapsedTimer timer;
    timer.start();
    terminal.send(bytes, kFinishTimeout);
    // A single lost line keeps the count short, so this then waits out the full kFinishTimeout and
    // reports an unfinished run.
    const bool finished = waitFor([&] { return counter.received() >= lineCount; }, kFinishTimeout);
    const double elapsed = seconds(timer);
    const ProcessUsage after = processUsage(gateway.pid());
    const double cpu = after.cpuSeconds - before.cpuSeconds;

    std::printf("lines:                    %lld of %lld bytes, QoS 1, to a subscriber of the same broker\n",
                static_cast<long long>(lineCount), static_cast<long long>(kLineLength));
    std::printf("board to subscriber:      %.0f lines/s%s\n", double(counter.received()) / elapsed,
                finished ? "" : ", did not finish");
    std::printf("lines lost:               %lld (%lld out of order)\n",
                static_cast<long long>(lineCount - counter.received()),
                static_cast<long long>(counter.outOfOrder()));
    std::printf("gateway CPU time:         %.2f s, %.2f us per line\n", cpu, cpu * 1e6 / double(lineCount));
    std::printf("gateway memory:           %.1f MB resident after, %.1f MB at the peak (VmHWM)\n",
                double(after.residentBytes) / 1e6, double(after.peakResidentBytes) / 1e6);

    std::vector<double> latencies;
    QByteArray received;
    for (int i = 0; i < commandCount; ++i) {
        const QByteArray command = "C" + QByteArray::number(i).rightJustified(6, '0');
        QElapsedTimer latency;
        latency.start();
        counter.publishCommand(command);
        // Polling ends at the first readable byte and leaves it unread, so the latency does not
        // include the rest of the command.
        pollfd entry{terminal.masterFd(), POLLIN, 0};
        if (::poll(&entry, 1, kFinishTimeout) <= 0) {
            std::fprintf(stderr, "command %d did not reach the board\n", i);
            return 1;
        }
        latencies.push_back(double(latency.nsecsElapsed()) / 1e6);
        // The whole command, and the gateway's pause after it, before the next one.
        terminal.receive(command.size(), kFinishTimeout);
        // kBoardCommandPause is 100 ms; with a shorter sleep the next latency could include the
        // wait for the previous command.
        QThread::msleep(150);
    }
    // latencies.front() is still the first command's time, since percentile sorts a copy.
    std::printf(
        "command to board:         p50 %.3f ms, p99 %.3f ms, max %.3f ms (%d commands; the first %.3f ms)\n",
        percentile(latencies, 0.5), percentile(latencies, 0.99),
        *std::max_element(latencies.begin(), latencies.end()), commandCount, latencies.front());
    std::printf("goals:                    at least 50,000 lines/s with 0 lost: %s; p50 under 1 ms: %s\n",
                finished && counter.received() / elapsed >= 50000 && counter.outOfOrder() == 0 ? "met"
                                                                                               : "NOT met",
                percentile(latencies, 0.5) < 1.0 ? "met" : "NOT met");
    // The exit status tells whether all lines arrived in time; a missed goal is printed but does
    // not change it.
    return finished ? 0 : 1;
}
