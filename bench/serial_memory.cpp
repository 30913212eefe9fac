// Drives a pseudo-terminal into the running gateway (data log on) with lines
// that end with LF alone, as a board sends them whose line end the gateway does
// not use: no CR at all, so every line it takes is cut at the longest length.
// Prints the program's peak resident memory (VmHWM) once it has taken all.
//
// serial_memory [program [megabytes]]

#include "bench/benchgateway.h"
#include "bench/processusage.h"
#include "tests/support/pseudoterminal.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

constexpr qsizetype kDefaultMegabytes = 200;
constexpr qsizetype kMegabyte = 1000 * 1000; // bytes handed to the terminal at once
constexpr int kPieceTimeout = 300000;        // ms

// A megabyte of board lines without a CR, numbered so that no two are alike.
QByteArray megabyteOfLines(qsizetype number) {
    QByteArray bytes;
    bytes.reserve(kMegabyte + 64);
    for (qsizetype line = 0; bytes.size() < kMegabyte; ++line)
        bytes +=
            "T=21.5 H=40 part " + QByteArray::number(number) + " line " + QByteArray::number(line) + '\n';
    bytes.truncate(kMegabyte);
    return bytes;
}

double megabytes(qint64 bytes) {
    return double(bytes) / double(kMegabyte);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication application(argc, argv);
    const QString program = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(GATEWAY_PROGRAM);
    const qsizetype count = argc > 2 ? QByteArray(argv[2]).toLongLong() : kDefaultMegabytes;

    PseudoTerminal terminal;
    BenchGateway gateway(program);
    DeviceFolder devices;
    if (!terminal.isOpen() || !devices.plug(terminal) || !gateway.start({.port = 0, .logFile = true}) ||
        !gateway.waitUntilConnected(terminal)) {
        std::fprintf(stderr, "the gateway %s did not start and connect\n", qPrintable(program));
        return 1;
    }
    const qint64 peakOnceConnected = processUsage(gateway.pid()).peakResidentBytes;

    QElapsedTimer timer;
    timer.start();
    bool sent = true;
    for (qsizetype number = 0; number < count && sent; ++number)
        sent = terminal.send(megabyteOfLines(number), kPieceTimeout);
    // The CR ends the line cut last; the line after it shows that all has been taken.
    const QByteArrayView endLine = "bench done\r";
    sent = sent && terminal.send("\r") && terminal.send(endLine);
    const bool taken = sent && gateway.waitForLastDataLogEntry(endLine, kPieceTimeout);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const qint64 peak = processUsage(gateway.pid()).peakResidentBytes;

    std::printf("sent:                  %lld MB of lines ended by LF alone, no CR%s\n",
                static_cast<long long>(count), taken ? "" : "; NOT all taken");
    std::printf("gateway took them in:  %.1f s (%.2f MB/s)\n", seconds, double(count) / seconds);
    std::printf("peak resident memory:  %.1f MB (%.1f MB once connected)\n", megabytes(peak),
                megabytes(peakOnceConnected));
    return taken ? 0 : 1;
}
