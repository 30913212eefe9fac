// The gateway connected to a board that says nothing, with its web server on and
// no client: its CPU time, its wake-ups a second (context switches of all its
// threads) and its resident memory over a quiet stretch.
//
// idle [--seconds S] [--program PATH]

#include "bench/benchgateway.h"
#include "bench/benchoptions.h"
#include "bench/loopbackport.h"
#include "bench/processusage.h"
#include "tests/support/openfiles.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/rawhttpclient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kDefaultSeconds = 60;
constexpr int kSettleMs = 3000;     // after connecting: the automatic connect's own work ends
constexpr double kTimerWakeUps = 1; // Timer2 ticks every second; Timer1 fired once, before
constexpr double kCpuGoalPercent = 0.2;
constexpr double kWakeUpGoal = 2; // a second, beyond the timers
constexpr double kMemoryGoalMb = 40;
constexpr unsigned long kLookInterval = 20; // ms

} // namespace

int main(int argc, char **argv) {
    QCoreApplication application(argc, argv);
    const BenchOptions arguments(application.arguments(), {u"--seconds"_s}, {u"--program"_s});
    // The conversion to int drops the fraction, so 0.5 becomes 0 and is turned down below, while
    // 1.9 measures one second.
    const int quietSeconds = int(arguments.number(u"--seconds"_s, kDefaultSeconds));
    const QString program = arguments.text(u"--program"_s, QStringLiteral(GATEWAY_PROGRAM));
    if (!arguments.isValid() || quietSeconds <= 0) {
        std::fprintf(stderr, "usage: idle [--seconds S] [--program PATH]\n");
        return 2;
    }
    PseudoTerminal board;
    DeviceFolder devices;
    BenchGateway gateway(program);
    const quint16 port = freeTcpPort();
    // The checks stop at the first failure, so the gateway is started only after the terminal is
    // open and plugged in.
    if (!board.isOpen() || !devices.plug(board) || !gateway.start({.port = 0, .webServerPort = port})) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(program));
        return 1;
    }
    const QDeadlineTimer deadline(BenchGateway::kStartTimeout);
    // The gateway has connected once its process holds the terminal's slave end open, which can be
    // seen from outside without asking it.
    while (!processHoldsOpen(gateway.pid(), board.slavePath()) && !deadline.hasExpired())
        QThread::msleep(kLookInterval);
    const bool serving = gateway.waitForWebServer(port);
    // Looked at again rather than trusting the loop, which also ends at its deadline; this also
    // catches a terminal closed while the web server was awaited.
    if (!processHoldsOpen(gateway.pid(), board.slavePath())) {
        std::fprintf(stderr, "the gateway did not connect\n");
        return 1;
    }
    QThread::msleep(kSettleMs);

    // The counters run from each thread's start, so the quiet stretch is the difference between
    // this reading and the one after the sleep.
    const QList<ThreadUsage> threadsBefore = threadUsage(gateway.pid());
    QElapsedTimer clock;
    clock.start();
    QThread::sleep(quietSeconds);
    // Only the resident memory is used from here; CPU time and switches come from the threads,
    // whose clock is finer.
    const ProcessUsage after = processUsage(gateway.pid());
    double cpuSeconds = 0;
    qint64 switches = 0;
    const QList<ThreadUsage> threadsAfter = threadUsage(gateway.pid());
    // The time that really passed, since the sleep and the reading of /proc can take longer than
    // the seconds asked for.
    const double seconds = double(clock.elapsed()) / 1000;

    const double residentMb = double(after.residentBytes) / (1024.0 * 1024.0);
    std::printf("idle for %.0f s: board's terminal open, web server %s, no client\n", seconds,
                serving ? "on" : "on but not answering");
    QByteArray perThread;
    for (const ThreadUsage &thread : threadsAfter) {
        // A thread that appeared during the stretch finds no earlier entry and keeps its full
        // counts, all of which fall within it. One that ended meanwhile is missing from the sums.
        ThreadUsage since = thread;
        for (const ThreadUsage &was : threadsBefore) {
            // The name includes the thread's id, so threads that share a name are not mixed up.
            if (was.name == thread.name) {
                since.contextSwitches -= was.contextSwitches;
                since.cpuSeconds -= was.cpuSeconds;
            }
        }
        cpuSeconds += since.cpuSeconds;
        switches += since.contextSwitches;
        perThread += QStringLiteral("  %1 %2 wake-ups a second, %3 % of a core\n")
                         .arg(thread.name, -28)
                         .arg(double(since.contextSwitches) / seconds, 0, 'f', 2)
                         .arg(since.cpuSeconds * 100 / seconds, 0, 'f', 4)
                         .toUtf8();
    }
    // As a share of one core: 0.06 s of CPU time over 60 s is 0.1 %.
    const double cpuPercent = cpuSeconds * 100 / seconds;
    // For example, 150 switches over 60 s are 2.5 a second, 1.5 beyond the timer's one and so
    // within the goal of 2.
    const double wakeUps = double(switches) / seconds;
    std::printf("CPU time:   %.4f %% of a core (goal < %.1f %%)\n", cpuPercent, kCpuGoalPercent);
    std::printf("wake-ups:   %.2f a second, %.2f beyond the %.0f of the timers (goal < %.0f)\n", wakeUps,
                wakeUps - kTimerWakeUps, kTimerWakeUps, kWakeUpGoal);
    std::printf("%s", perThread.constData());
    std::printf("resident:   %.1f MB (goal < %.0f MB)\n", residentMb, kMemoryGoalMb);
    // The exit status is 0 only when all three goals are met; a web server that did not answer
    // shows in the printed text alone.
    return cpuPercent < kCpuGoalPercent && wakeUps - kTimerWakeUps < kWakeUpGoal && residentMb < kMemoryGoalMb
               ? 0
               : 1;
}
