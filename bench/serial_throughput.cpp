// Drives a pseudo-terminal at full speed into the running gateway (data log on,
// request lines among the lines) and prints how many lines a second it takes,
// how many it lost and its CPU time per line, beside the rate at which the same
// terminal carries the same bytes to a plain reader. With a web server port, the
// gateway's web server runs on it (for a web load beside; lines 0 is the default),
// and the gateway ends only once the standard input has closed.
//
// serial_throughput [program [lines [web-server-port]]]

#include "bench/benchgateway.h"
#include "bench/processusage.h"
#include "tests/support/pseudoterminal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <cstdio>
#include <thread>

#include <unistd.h>

namespace {

constexpr qsizetype kLineLength = 40;
constexpr int kRequestEvery = 4; // every fourth line is a request line
constexpr qsizetype kDefaultLines = 200000;
constexpr int kFinishTimeout = 300000; // ms

QByteArray benchLine(qsizetype number) {
    const QByteArray sequence = QByteArray::number(number).rightJustified(8, '0');
    QByteArray line =
        number % kRequestEvery == 0 ? "GET /bench?n=" + sequence + " HTTP/1.0" : "L" + sequence + " T=21";
    line += QByteArray(kLineLength - 1 - line.size(), '.');
    return line + '\r';
}

double seconds(const QElapsedTimer &timer) {
    return double(timer.nsecsElapsed()) / 1e9;
}

// The raw rate: the same bytes through the same terminal to a reader that only reads.
double rawSeconds(PseudoTerminal &terminal, const QByteArray &bytes) {
    QElapsedTimer timer;
    timer.start();
    std::thread reader([&] {
        QByteArray buffer(65536, Qt::Uninitialized);
        qsizetype left = bytes.size();
        while (left > 0) {
            const ssize_t got = ::read(terminal.slaveFd(), buffer.data(), std::size_t(buffer.size()));
            if (got <= 0)
                return;
            left -= got;
        }
    });
    terminal.send(bytes, kFinishTimeout);
    reader.join();
    return seconds(timer);
}

// The numbers of the bench lines that reached the data log, in the order they are there.
QList<qsizetype> loggedLines(const QByteArray &dataLog) {
    static const QRegularExpression number(QStringLiteral(": (?:GET /bench\\?n=|L)(\\d{8}) "));
    QList<qsizetype> numbers;
    for (const QRegularExpressionMatch &match : number.globalMatch(QString::fromLatin1(dataLog)))
        numbers.append(match.captured(1).toLongLong());
    return numbers;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication application(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // a caller may read the figures while the gateway still runs
    const QString program = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(GATEWAY_PROGRAM);
    const qsizetype lineCount =
        argc > 2 && QByteArray(argv[2]).toLongLong() > 0 ? QByteArray(argv[2]).toLongLong() : kDefaultLines;
    const quint16 webServerPort = argc > 3 ? quint16(QByteArray(argv[3]).toUInt()) : 0;

    QByteArray bytes;
    bytes.reserve(lineCount * kLineLength);
    for (qsizetype i = 0; i < lineCount; ++i)
        bytes += benchLine(i);

    PseudoTerminal terminal;
    if (!terminal.isOpen()) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }
    const double raw = rawSeconds(terminal, bytes);

    // The program runs from a folder of its own, with its settings beside it.
    BenchGateway gateway(program);
    DeviceFolder devices;
    if (!devices.plug(terminal) ||
        !gateway.start({.port = 0, .webServerPort = webServerPort, .logFile = true}) ||
        (webServerPort && !gateway.waitForWebServer(webServerPort))) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(program));
        return 1;
    }
    if (!gateway.waitUntilConnected(terminal)) {
        std::fprintf(stderr, "the gateway did not connect\n");
        return 1;
    }

    const double cpuBefore = processUsage(gateway.pid()).cpuSeconds;
    QElapsedTimer timer;
    timer.start();
    terminal.send(bytes, kFinishTimeout);
    const bool finished = gateway.waitForLastDataLogEntry(benchLine(lineCount - 1), kFinishTimeout);
    const double elapsed = seconds(timer);
    const double cpu = processUsage(gateway.pid()).cpuSeconds - cpuBefore;

    QFile log(gateway.dataLogPath());
    log.open(QIODevice::ReadOnly);
    const QList<qsizetype> logged = loggedLines(log.readAll());
    qsizetype inOrder = 0;
    for (qsizetype i = 0; i < logged.size(); ++i)
        inOrder += logged[i] == i ? 1 : 0;

    const double megabytes = double(bytes.size()) / 1e6;
    std::printf("lines sent:               %lld of %lld bytes (%.1f MB), every %dth a request line\n",
                static_cast<long long>(lineCount), static_cast<long long>(kLineLength), megabytes,
                kRequestEvery);
    std::printf("raw pty to plain reader:  %.0f lines/s (%.1f MB/s)\n", double(lineCount) / raw,
                megabytes / raw);
    std::printf("gateway received:         %.0f lines/s (%.1f MB/s)%s\n", double(lineCount) / elapsed,
                megabytes / elapsed, finished ? "" : ", did not finish");
    std::printf("lines lost:               %lld (%lld in the data log, %lld in order)\n",
                static_cast<long long>(lineCount - logged.size()), static_cast<long long>(logged.size()),
                static_cast<long long>(inOrder));
    std::printf("gateway CPU time:         %.2f s, %.2f us per line\n", cpu, cpu * 1e6 / double(lineCount));
    // A caller's web load ends before the gateway does: it closes our input when it has stopped.
    if (webServerPort) {
        char ignored[256];
        while (::read(STDIN_FILENO, ignored, sizeof ignored) > 0) {
        }
    }
    return finished && inOrder == lineCount ? 0 : 1;
}
