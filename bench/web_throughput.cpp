// Requests a second and latency of the gateway's command web server for one
// request per connection, beside nginx answering a page of the same size on the
// same machine in the same run; the time from a request's first byte to its
// command's first byte on the board's terminal; and, on request, the serial
// ingest rate while the web load runs.
//
// web_throughput [--seconds S] [--samples N] [--serial] [--program PATH]

#include "bench/benchgateway.h"
#include "bench/benchoptions.h"
#include "bench/connectionload.h"
#include "bench/loopbackport.h"
#include "bench/nginxpeer.h"
#include "tests/support/blockingclient.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/rawhttpclient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Time per server and row, shared among the turns: 4 s in 4 turns make 1 s each.
constexpr double kDefaultSeconds = 4;
constexpr int kTurns = 4;
constexpr double kWarmUpSeconds = 0.3;
constexpr int kDefaultSamples = 200;
// The last count has to equal kLoadedClients: throughput() keeps the result of the last one for
// the ratio and prints it under that number.
constexpr int kClientCounts[] = {1, 16};
constexpr int kLoadedClients = 16;
constexpr double kRootGoal = 0.9; // of nginx's rate at 16 clients
constexpr double kQueryGoal = 0.8;
// Checked against percentileMs(1), the slowest exchange of all counted turns, so a single slow
// connection is enough to miss it.
constexpr double kLongestExchangeGoalMs = 50; // for GET / at 16 clients
constexpr double kLatencyP50GoalMs = 0.3;
constexpr double kLatencyP99GoalMs = 1;
constexpr double kSerialGoal = 100000; // lines a second
constexpr int kCommandTimeout = 2000;  // ms for a command to reach the terminal
constexpr int kSerialTimeout = 600000; // ms for the serial benchmark to end
// Has to match the label of the last figure that the serial benchmark prints. Otherwise
// serialUnderLoad() goes on waiting until that program ends or kSerialTimeout is over.
constexpr char kSerialLastFigure[] = "gateway CPU time:";
constexpr int kLookInterval = 10; // ms

struct Options {
    double seconds;
    int samples;
    bool serial;
    QString program;
};

// An empty query also selects the goals: throughput() then applies kRootGoal and checks the
// longest exchange, and kQueryGoal alone otherwise.
struct Target {
    const char *label;
    QByteArray query; // after "/", with its "?"
};
const Target kTargets[] = {{"GET /", ""}, {"GET /?x", "?x"}};

// The query goes in as it is, so a caller has to bring its "?": "?b7" gives "GET /?b7", and an
// empty one gives "GET /".
QByteArray requestFor(const QByteArray &query, quint16 port) {
    return "GET /" + query + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n";
}

// The page that the gateway answers a GET with, so that nginx answers as many bytes.
QByteArray gatewayPage(quint16 port, const QList<QByteArray> &parameters) {
    // The port is part of the page, so the two servers' pages are equally long only if their port
    // numbers have the same number of digits.
    QByteArray page =
        "<html><head><title>BorvaneGW Response</title></head><body>Command: GET<br />Host: 127.0.0.1:" +
        QByteArray::number(port) + "<br />Params: ";
    for (const QByteArray &parameter : parameters)
        page += parameter + "\r\n";
    return page + "</body></html>";
}

// The steady clock has no meaningful zero point, so only the difference of two calls is of use. It
// does not jump when the system time is set.
double nowMs() {
    return double(std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count()) /
           1e3;
}

void printRow(const char *target, int clients, const char *server, const ConnectionLoad::Result &result) {
    std::printf("%-8s %7d  %-8s %9.0f %8.3f %8.3f %8.3f %8.3f %8.1f %7lld %5lld %9lld\n", target, clients,
                server, result.perSecond(), result.percentileMs(0.5), result.percentileMs(0.9),
                result.percentileMs(0.99), result.meanMs(), result.percentileMs(1),
                static_cast<long long>(result.failed), static_cast<long long>(result.pageBytes),
                static_cast<long long>(result.listenOverflows));
}

void printRatio(const char *target, const ConnectionLoad::Result &gateway, double nginx, double goal) {
    // Without a rate from nginx the ratio is 0, which prints as missed instead of dividing by
    // zero. The goal is compared with the unrounded ratio: 0.8996 prints as 0.900 and still misses
    // 0.9.
    const double ratio = nginx > 0 ? gateway.perSecond() / nginx : 0;
    std::printf("%-8s at %d clients: gateway %.0f/s = %.3f of nginx %.0f/s (goal >= %.1f: %s)\n", target,
                kLoadedClients, gateway.perSecond(), ratio, nginx, goal, ratio >= goal ? "met" : "missed");
}

// The two servers take turns, so that a change in the machine's other load meets both alike.
void throughput(const Options &options, bool gatewayServing, quint16 gatewayPort, quint16 nginxPort) {
    std::printf("one request per connection, %.1f s per row in %d turns taken with the other server\n",
                options.seconds, kTurns);
    // overflows: connections that found an accept queue full; each waits for its SYN to be sent again (1 s).
    std::printf("%-8s %7s  %-8s %9s %8s %8s %8s %8s %8s %7s %5s %9s\n", "request", "clients", "server",
                "req/s", "p50 ms", "p90 ms", "p99 ms", "mean ms", "max ms", "failed", "page", "overflows");
    for (const Target &target : kTargets) {
        ConnectionLoad::Result loadedGateway;
        double nginxRate = 0;
        for (const int clients : kClientCounts) {
            ConnectionLoad::Result gateway;
            ConnectionLoad::Result nginx;
            // Runs kTurns + 1 times, as turn 0 is the warm-up.
            for (int turn = 0; turn <= kTurns; ++turn) {
                // Turn 0 warms both up and is not counted.
                const double seconds = turn == 0 ? kWarmUpSeconds : options.seconds / kTurns;
                // If the gateway does not serve, its result stays empty and only nginx gets rows;
                // the ratios are left out further down.
                if (gatewayServing) {
                    const auto result = ConnectionLoad::measure(
                        gatewayPort, requestFor(target.query, gatewayPort), clients, seconds);
                    // The counted turns are merged into one result, so the percentiles cover the
                    // whole row and are not averages of turns.
                    if (turn > 0)
                        gateway.add(result);
                }
                const auto result =
                    ConnectionLoad::measure(nginxPort, requestFor(target.query, nginxPort), clients, seconds);
                if (turn > 0)
                    nginx.add(result);
            }
            if (gatewayServing)
                printRow(target.label, clients, "gateway", gateway);
            printRow(target.label, clients, "nginx", nginx);
            for (const ConnectionLoad::Result *result : {&gateway, &nginx}) {
                if (result->failed > 0)
                    std::printf("  first failure: %s\n", result->firstFailure.constData());
            }
            // Overwritten for each client count, so that after the loop both hold the figures of
            // the last one, 16 clients.
            loadedGateway = gateway;
            nginxRate = nginx.perSecond();
        }
        if (!gatewayServing)
            continue;
        printRatio(target.label, loadedGateway, nginxRate, target.query.isEmpty() ? kRootGoal : kQueryGoal);
        if (target.query.isEmpty()) {
            const double longest = loadedGateway.percentileMs(1);
            std::printf("%-8s at %d clients: longest exchange %.1f ms (goal <= %.0f: %s)\n", target.label,
                        kLoadedClients, longest, kLongestExchangeGoalMs,
                        longest <= kLongestExchangeGoalMs ? "met" : "missed");
        }
    }
}

// From the first byte of a request to the first byte of its command on the board's terminal.
std::optional<double> commandDelayMs(PseudoTerminal &board, quint16 port, int number) {
    // Each sample sends a command with a number of its own, b0, b1 and so on, so that the text
    // awaited on the terminal belongs to this request.
    const QByteArray command = "b" + QByteArray::number(number);
    const QByteArray request = requestFor("?" + command, port);
    const int fd = connectToLoopback(port);
    if (fd < 0)
        return std::nullopt;
    // Taken once the connection stands, so the time to connect is not part of the delay.
    const double sent = nowMs();
    ::send(fd, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL);
    // poll() reports the first byte without reading it. The time is taken right after, so reading
    // the rest of the command does not count.
    pollfd terminal{board.masterFd(), POLLIN, 0};
    const bool arrived = ::poll(&terminal, 1, kCommandTimeout) == 1;
    const double delay = nowMs() - sent;
    // A first byte alone is not enough: the sample counts only if the whole command follows within
    // the timeout.
    const bool whole = arrived && board.receiveThrough(command, kCommandTimeout).endsWith(command);
    char buffer[4096];
    // Reads until the server closes the connection or it fails, so that this exchange is over
    // before the next sample starts.
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(fd);
    return whole ? std::optional<double>(delay) : std::nullopt;
}

// Uses a gateway of its own with a terminal plugged in, since the one for the throughput rows has
// no port to write to. If it does not come up, this part is left out and the run goes on.
void commandLatency(const Options &options) {
    PseudoTerminal board;
    DeviceFolder devices;
    BenchGateway gateway(options.program);
    const quint16 port = freeTcpPort();
    if (!board.isOpen() || !devices.plug(board) || !gateway.start({.port = 0, .webServerPort = port}) ||
        !gateway.waitForWebServer(port)) {
        std::printf("request to terminal: the gateway's web server does not answer; not measured\n");
        return;
    }
    ConnectionLoad::Result result;
    // The samples follow one another, so no request waits behind another one of this loop.
    for (int i = 0; i < options.samples; ++i) {
        if (const auto delay = commandDelayMs(board, port, i))
            result.latenciesMs.push_back(*delay);
        else
            ++result.failed;
    }
    // The delays were added in the order of the requests; the percentiles are about their order by
    // length.
    std::sort(result.latenciesMs.begin(), result.latenciesMs.end());
    std::printf("request to terminal, %d requests one after the other, terminal open:\n", options.samples);
    std::printf(
        "  first request byte to first command byte: p50 %.3f ms (goal < %.1f), p99 %.3f ms (goal < %.0f), "
        "%lld not arrived\n",
        result.percentileMs(0.5), kLatencyP50GoalMs, result.percentileMs(0.99), kLatencyP99GoalMs,
        static_cast<long long>(result.failed));
}

// The serial ingest benchmark with its gateway's web server on, under web load all along.
void serialUnderLoad(const Options &options) {
    const quint16 port = freeTcpPort();
    QProcess serial;
    // Errors of the serial benchmark go straight to this program's error output. Its standard
    // output stays on the pipe, where the report is read from.
    serial.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    serial.start(QStringLiteral(SERIAL_THROUGHPUT),
                 {options.program, QString::number(0), QString::number(port)});
    QElapsedTimer waiting;
    waiting.start();
    // waitForFinished() serves as the pause between two looks and returns early if the benchmark
    // ends, so a failed start does not use up the whole start time.
    while (!acceptsConnections(port) && serial.state() != QProcess::NotRunning &&
           waiting.elapsed() < BenchGateway::kStartTimeout)
        serial.waitForFinished(kLookInterval);
    ConnectionLoad load(port, requestFor("", port));
    load.start(kLoadedClients);
    // The load ends with the figures, before the serial benchmark ends its gateway.
    QByteArray report;
    const QDeadlineTimer deadline(kSerialTimeout);
    // The label is sought in everything received so far, not in the latest piece, as a pipe can
    // deliver it in two parts.
    while (!report.contains(kSerialLastFigure) && serial.state() != QProcess::NotRunning &&
           !deadline.hasExpired()) {
        serial.waitForReadyRead(kLookInterval);
        report += serial.readAllStandardOutput();
    }
    // Has to come before the write channel is closed: requests that meet a gateway on its way down
    // would count as failed.
    const ConnectionLoad::Result web = load.stop();
    // The benchmark sees the end of its input here; the wait below is for it to finish.
    serial.closeWriteChannel();
    serial.waitForFinished(kSerialTimeout);
    // Picks up what was printed after the last look in the loop, so the report is complete before
    // it is printed and searched.
    report += serial.readAllStandardOutput();
    std::printf("serial ingest under web load (GET /, %d clients, same gateway):\n", kLoadedClients);
    for (const QByteArray &line : report.trimmed().split('\n'))
        std::printf("  | %s\n", line.constData());
    static const QRegularExpression received(QStringLiteral("gateway received: +(\\d+) lines/s"));
    const QRegularExpressionMatch match = received.match(QString::fromLatin1(report));
    // A report without the expected line gives a rate of 0, which prints as missed.
    const double rate = match.hasMatch() ? match.captured(1).toDouble() : 0;
    std::printf("  serial rate %.0f lines/s (goal >= %.0f: %s); web meanwhile %.0f req/s, %lld failed\n",
                rate, kSerialGoal, rate >= kSerialGoal ? "met" : "missed", web.perSecond(),
                static_cast<long long>(web.failed));
    if (web.failed > 0)
        std::printf("  first failure: %s\n", web.firstFailure.constData());
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication application(argc, argv);
    const BenchOptions arguments(application.arguments(), {u"--seconds"_s, u"--samples"_s}, {u"--program"_s},
                                 {u"--serial"_s});
    const Options options{arguments.number(u"--seconds"_s, kDefaultSeconds),
                          int(arguments.number(u"--samples"_s, kDefaultSamples)),
                          arguments.flag(u"--serial"_s),
                          arguments.text(u"--program"_s, QStringLiteral(GATEWAY_PROGRAM))};
    if (!arguments.isValid() || options.seconds <= 0) {
        std::fprintf(stderr,
                     "usage: web_throughput [--seconds S] [--samples N] [--serial] [--program PATH]\n");
        return 2;
    }

    // nginx is the measure for every ratio, so the run ends if it cannot start. A gateway that
    // does not answer only reduces the table to nginx.
    const quint16 nginxPort = freeTcpPort();
    // One page for each target: the first without parameters for "GET /", the second with "x" for
    // "GET /?x".
    NginxPeer nginx(gatewayPage(nginxPort, {}), gatewayPage(nginxPort, {"x"}));
    if (const QString why = nginx.start(nginxPort); !why.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 1;
    }
    {
        // Serial port "0": each command is only logged.
        BenchGateway gateway(options.program);
        // This gateway lives only in this block, so it is gone before commandLatency() starts its
        // own and cannot disturb those delays.
        const quint16 gatewayPort = freeTcpPort();
        const bool serving =
            gateway.start({.webServerPort = gatewayPort}) && gateway.waitForWebServer(gatewayPort);
        if (!serving)
            std::printf("the gateway's web server does not answer: nginx alone\n");
        throughput(options, serving, gatewayPort, nginxPort);
    }
    commandLatency(options);
    if (options.serial)
        serialUnderLoad(options);
    // Reached with missed goals too: only wrong arguments (2) and a failed start of nginx (1) give
    // another exit code.
    return 0;
}
