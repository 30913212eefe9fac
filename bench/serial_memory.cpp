// Drives a pseudo-terminal into the running gateway (data log on) with lines
// that end with LF alone, as a board sends them whose line end the gateway does
// not use: no CR at all, so every line it takes is cut at the longest length.
// Prints the program's peak resident memory (VmHWM) once it has taken all.
//
// serial_memory [program [megabytes]]

#include "tests/support/programcopy.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/testfiles.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cstdio>
#include <functional>

namespace {

constexpr qsizetype kDefaultMegabytes = 200;
constexpr qsizetype kMegabyte = 1000 * 1000; // bytes handed to the terminal at once
constexpr int kStartTimeout = 20000;         // ms
constexpr int kPieceTimeout = 300000;        // ms
constexpr unsigned long kLookInterval = 10;  // ms between looks at the data log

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

// Whether the last entry of the data log comes to be the line's in time; meanwhile runs between looks.
bool waitForLastEntry(const QString &dataLog, QByteArrayView line, int timeoutMs,
                      const std::function<void()> &meanwhile) {
    const QByteArray entryEnd = ": " + line.toByteArray() + "\r\n";
    const QDeadlineTimer deadline(timeoutMs);
    QFile file(dataLog);
    while (!deadline.hasExpired()) {
        if (file.isOpen() || file.open(QIODevice::ReadOnly)) {
            file.seek(std::max<qint64>(0, file.size() - entryEnd.size()));
            if (file.readAll() == entryEnd)
                return true;
        }
        if (meanwhile)
            meanwhile();
        QThread::msleep(kLookInterval);
    }
    return false;
}

// The most memory the process has held resident so far, in bytes; 0 when unknown.
qint64 peakResidentBytes(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // A /proc file has no size, so it is read whole rather than line by line.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) // "VmHWM:    123456 kB"
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

bool startConnected(ProgramCopy &gateway, PseudoTerminal &terminal, DeviceFolder &devices) {
    if (!terminal.isOpen() || !gateway.isValid() || !devices.plug(terminal))
        return false;
    writeFileBytes(gateway.settingsPath(), "[User]\nPort=0\nBaud=115200\nAutoStart=1\nLogFile=1\n");
    gateway.process().setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Connected once its first line reaches the data log.
    return gateway.start() && waitForLastEntry(gateway.filePath(QStringLiteral("borvane_gw.log")), "ready\r",
                                               kStartTimeout, [&terminal] { terminal.send("ready\r"); });
}

double megabytes(qint64 bytes) {
    return double(bytes) / double(kMegabyte);
}

} // namespace

int main(int argc, char **argv) {
    // The program inherits it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication application(argc, argv);
    const QString program = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(GATEWAY_PROGRAM);
    const qsizetype count = argc > 2 ? QByteArray(argv[2]).toLongLong() : kDefaultMegabytes;

    PseudoTerminal terminal;
    ProgramCopy gateway(program);
    DeviceFolder devices;
    if (!startConnected(gateway, terminal, devices)) {
        std::fprintf(stderr, "the gateway %s did not start and connect\n", qPrintable(program));
        return 1;
    }
    const qint64 pid = gateway.process().processId();
    const qint64 peakOnceConnected = peakResidentBytes(pid);

    QElapsedTimer timer;
    timer.start();
    bool sent = true;
    for (qsizetype number = 0; number < count && sent; ++number)
        sent = terminal.send(megabyteOfLines(number), kPieceTimeout);
    // The CR ends the line cut last; the line after it shows that all has been taken.
    const QByteArrayView endLine = "bench done\r";
    sent = sent && terminal.send("\r") && terminal.send(endLine);
    const bool taken = sent && waitForLastEntry(gateway.filePath(QStringLiteral("borvane_gw.log")), endLine,
                                                kPieceTimeout, {});
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const qint64 peak = peakResidentBytes(pid);

    std::printf("sent:                  %lld MB of lines ended by LF alone, no CR%s\n",
                static_cast<long long>(count), taken ? "" : "; NOT all taken");
    std::printf("gateway took them in:  %.1f s (%.2f MB/s)\n", seconds, double(count) / seconds);
    std::printf("peak resident memory:  %.1f MB (%.1f MB once connected)\n", megabytes(peak),
                megabytes(peakOnceConnected));
    return taken ? 0 : 1;
}
