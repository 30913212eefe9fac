// Starts the gateway once, then starts it again and again with one argument,
// and prints how long each second start takes from its launch to its exit
// after the running copy took the command, and the median.
//
// handover_time [program [runs]]

#include "tests/support/instancelookup.h"
#include "tests/support/programcopy.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kDefaultRuns = 25;
constexpr int kTimeout = 20000; // ms

} // namespace

int main(int argc, char **argv) {
    QCoreApplication application(argc, argv);
    const QString program = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(GATEWAY_PROGRAM);
    // Text that is no number converts to 0, which is raised to 1, so there is at least one time to
    // take the median of.
    const int runs = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : kDefaultRuns;

    ProgramCopy gateway(program);
    if (!gateway.isValid()) {
        std::fprintf(stderr, "cannot copy %s\n", qPrintable(program));
        return 1;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both the first start and the later ones get this environment, so neither needs a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    gateway.process().setProcessEnvironment(environment);
    if (!gateway.start()) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(gateway.programPath()));
        return 1;
    }
    const QDeadlineTimer listening(kTimeout);
    // The later starts need a listening copy to hand their command to, so nothing is timed until
    // the socket answers; it is tried every 5 ms for up to 20 s.
    while (!instanceListensAt(gateway.instanceSocketPath())) {
        if (listening.hasExpired()) {
            std::fprintf(stderr, "the first start never listened\n");
            return 1;
        }
        QThread::msleep(5);
    }

    QList<double> times;
    for (int run = 1; run <= runs; ++run) {
        QProcess second;
        second.setProcessEnvironment(environment);
        QElapsedTimer timer;
        // Started before the launch, so the time includes creating the process and loading the
        // program.
        timer.start();
        second.start(gateway.programPath(), {QStringLiteral("bench %1").arg(run)});
        // A start that is still running after 20 s or exits with an error ends the benchmark, so
        // its time never enters the median.
        if (!second.waitForFinished(kTimeout) || second.exitCode() != 0) {
            std::fprintf(stderr, "run %d: the second start did not end by itself\n", run);
            return 1;
        }
        const double milliseconds = double(timer.nsecsElapsed()) / 1e6;
        times.append(milliseconds);
        std::printf("run %d: %.1f ms\n", run, milliseconds);
    }
    // Had the first copy ended on the way, some later starts would have had nobody to hand over
    // to, and their times would measure something else.
    if (gateway.process().state() != QProcess::Running) {
        std::fprintf(stderr, "the first start has ended\n");
        return 1;
    }
    // After sorting, the middle element is the median: the 13th of 25 times. For an even number it
    // is the upper of the two middle ones, the third of 4.
    std::sort(times.begin(), times.end());
    std::printf("median time of a second start, launch to exit after the hand-over: %.1f ms over %d runs\n",
                times[times.size() / 2], runs);
    return 0;
}
