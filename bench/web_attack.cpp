// The three attacks of the audit on the real program with a board connected: a flood of
// `GET /?x` whose clients reset, a flood of POSTs of a thousand parameters whose clients reset,
// and 1,024 clients that never read their 6 MiB pages. For each: the program's peak and final
// resident memory, whether it lived, and how long a normal `GET /` took meanwhile.
//
// web_attack [--seconds S] [--program PATH]

#include "bench/benchgateway.h"
#include "bench/benchoptions.h"
#include "bench/processusage.h"
#include "tests/support/blockingclient.h"
#include "tests/support/boardreader.h"
#include "tests/support/procstatus.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/rawhttpclient.h"
#include "tests/support/webattack.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include <sys/resource.h>

using namespace Qt::Literals::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

constexpr double kDefaultSeconds = 60;
constexpr double kPeakGoalMb = 250;
constexpr double kFinalGoalMb = 100;
constexpr double kLatencyGoalMs = 1000;
constexpr Milliseconds kSampleInterval{100};
constexpr Milliseconds kProbeInterval{500};
constexpr Milliseconds kProbeTimeout{10000};
constexpr Milliseconds kRecoveryTime{60000}; // for the memory to come back once the attack ends
constexpr int kResetFloodClients = 2;
constexpr Milliseconds kResetFloodPeriod{10}; // a hundred requests a second each
constexpr Milliseconds kResetAfter{10};
constexpr Milliseconds kPostResetAfter{20};
constexpr int kNeverReadingClients = 1024;
constexpr rlim_t kOpenFiles = 4096;

double megabytes(qint64 bytes) {
    return double(bytes) / 1e6;
}

double elapsedMs(Clock::time_point since) {
    return double(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - since).count()) / 1e3;
}

bool isAlive(qint64 pid) {
    const QByteArray status = procStatus(pid);
    return !status.isEmpty() && !status.contains("State:\tZ");
}

struct Attack {
    const char *name;
    // Runs on threads of its own for the given time; returns the requests it sent.
    std::function<int(quint16 port, Milliseconds time)> run;
    int threads;
};

int resetFloodOfQueries(quint16 port, Milliseconds time) {
    const QByteArray request = "GET /?x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const Clock::time_point end = Clock::now() + time;
    int sent = 0;
    for (Clock::time_point next = Clock::now(); next < end; next += kResetFloodPeriod) {
        std::this_thread::sleep_until(next);
        sent +=
            resetFlood(port, request, kResetAfter, 1, std::chrono::duration_cast<Milliseconds>(end - next));
    }
    return sent;
}

int resetFloodOfPosts(quint16 port, Milliseconds time) {
    return resetFlood(port, thousandParameterPost(), kPostResetAfter, INT_MAX, time);
}

// Waves of clients: a new one once the server has closed half of the last.
int neverReadingWaves(quint16 port, Milliseconds time) {
    const QByteArray request = escapingRequest();
    const Clock::time_point end = Clock::now() + time;
    int sent = 0;
    while (Clock::now() < end) {
        NeverReadingClients clients;
        sent += clients.open(port, kNeverReadingClients, request,
                             std::chrono::duration_cast<Milliseconds>(end - Clock::now()));
        while (Clock::now() < end && clients.closedCount() < clients.size() / 2)
            std::this_thread::sleep_for(kProbeInterval);
    }
    return sent;
}

struct Figures {
    int sent = 0;
    qint64 before = 0;
    qint64 peak = 0;
    qint64 atEnd = 0;
    qint64 final = 0;
    double recoverySeconds = 0;
    bool alive = true;
    std::vector<double> probesMs;
    int probesFailed = 0;
};

Figures runAttack(const Attack &attack, qint64 pid, quint16 port, Milliseconds time) {
    Figures figures;
    figures.before = residentBytes(pid);
    std::atomic<int> sent{0};
    std::atomic<int> running{attack.threads};
    std::vector<std::thread> threads;
    for (int i = 0; i < attack.threads; ++i)
        threads.emplace_back([&] {
            sent += attack.run(port, time);
            --running;
        });
    const QByteArray probe = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    Clock::time_point nextProbe = Clock::now();
    while (running > 0) {
        figures.peak = std::max(figures.peak, residentBytes(pid));
        figures.alive = figures.alive && isAlive(pid);
        if (Clock::now() >= nextProbe && figures.alive) {
            const Clock::time_point start = Clock::now();
            const QByteArray reply = blockingExchange(port, probe, int(kProbeTimeout.count()));
            if (reply.startsWith("HTTP/1.1 200 OK\r\n"))
                figures.probesMs.push_back(elapsedMs(start));
            else
                ++figures.probesFailed;
            nextProbe = Clock::now() + kProbeInterval;
        }
        std::this_thread::sleep_for(kSampleInterval);
    }
    for (std::thread &thread : threads)
        thread.join();
    figures.sent = sent;
    figures.atEnd = residentBytes(pid);
    const Clock::time_point ended = Clock::now();
    while (Clock::now() - ended < kRecoveryTime && figures.alive) {
        figures.peak = std::max(figures.peak, residentBytes(pid));
        figures.final = residentBytes(pid);
        if (megabytes(figures.final) < kFinalGoalMb)
            break;
        std::this_thread::sleep_for(kSampleInterval);
        figures.alive = isAlive(pid);
    }
    figures.recoverySeconds = elapsedMs(ended) / 1e3;
    figures.peak = std::max(figures.peak, peakResidentBytes(pid));
    figures.alive = figures.alive && isAlive(pid);
    std::sort(figures.probesMs.begin(), figures.probesMs.end());
    return figures;
}

void printFigures(const Attack &attack, const Figures &figures) {
    const auto percentile = [&figures](double fraction) {
        if (figures.probesMs.empty())
            return 0.0;
        const auto rank = std::size_t(fraction * double(figures.probesMs.size() - 1));
        return figures.probesMs[rank];
    };
    const double peak = megabytes(figures.peak);
    const double final = megabytes(figures.final);
    const double maxMs = figures.probesMs.empty() ? 0 : figures.probesMs.back();
    std::printf("%-34s %8d %8.1f %8.1f %8.1f %8.1f %5.1f %-5s %8.2f %8.2f %5zu %5d\n", attack.name,
                figures.sent, megabytes(figures.before), peak, megabytes(figures.atEnd), final,
                figures.recoverySeconds, figures.alive ? "yes" : "NO", percentile(0.5), maxMs,
                figures.probesMs.size(), figures.probesFailed);
    const bool met = figures.alive && peak < kPeakGoalMb && final < kFinalGoalMb && maxMs < kLatencyGoalMs &&
                     figures.probesFailed == 0;
    std::printf("  goal alive, peak < %.0f MB, final < %.0f MB, every GET / answered in < %.0f ms: %s\n",
                kPeakGoalMb, kFinalGoalMb, kLatencyGoalMs, met ? "met" : "missed");
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication application(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each attack's figures as soon as they are there
    const BenchOptions arguments(application.arguments(), {u"--seconds"_s}, {u"--program"_s});
    const double seconds = arguments.number(u"--seconds"_s, kDefaultSeconds);
    const QString program = arguments.text(u"--program"_s, QStringLiteral(GATEWAY_PROGRAM));
    if (!arguments.isValid() || seconds <= 0) {
        std::fprintf(stderr, "usage: web_attack [--seconds S] [--program PATH]\n");
        return 2;
    }
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::max(limit.rlim_cur, std::min(limit.rlim_max, kOpenFiles));
    setrlimit(RLIMIT_NOFILE, &limit);

    PseudoTerminal board;
    DeviceFolder devices;
    BenchGateway gateway(program);
    const quint16 port = freeTcpPort();
    if (!board.isOpen() || !devices.plug(board) || !gateway.start({.port = 0, .webServerPort = port}) ||
        !gateway.waitForWebServer(port)) {
        std::fprintf(stderr, "the gateway's web server does not answer\n");
        return 1;
    }
    const BoardReader reader(board);
    const qint64 pid = gateway.pid();
    const Milliseconds time(qint64(seconds * 1000));
    const Attack attacks[] = {
        {"reset flood of GET /?x (2 clients)", resetFloodOfQueries, kResetFloodClients},
        {"reset flood of 1,000-parameter POSTs", resetFloodOfPosts, 1},
        {"1,024 never-reading, 6 MiB pages", neverReadingWaves, 1},
    };
    std::printf("the program with a board on a pseudo-terminal, %.0f s per attack, then up to %lld s for its "
                "memory to come back\n",
                seconds, static_cast<long long>(kRecoveryTime.count() / 1000));
    std::printf("%-34s %8s %8s %8s %8s %8s %5s %-5s %8s %8s %5s %5s\n", "attack", "sent", "before", "peak MB",
                "end MB", "final MB", "after", "alive", "GET p50", "GET max", "GETs", "lost");
    for (const Attack &attack : attacks) {
        const Figures figures = runAttack(attack, pid, port, time);
        printFigures(attack, figures);
        if (!figures.alive)
            break;
    }
    return 0;
}
