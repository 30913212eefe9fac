// The attacks of the audits on the real program with a board connected: a flood of `GET /?x`
// whose clients reset, a flood of POSTs of a thousand parameters whose clients reset, 1,024
// clients that never read their 6 MiB pages, one client that queues the most work it may, and
// requests whose commands wait while the connections' buffers fill. For each: the program's peak
// and final resident memory, whether it lived, how long a normal `GET /` took meanwhile, the
// longest wait of a local command and of another client's command, and the replies of admitted
// requests that never came.
//
// web_attack [--seconds S] [--program PATH]

#include "bench/benchgateway.h"
#include "bench/benchoptions.h"
#include "bench/processusage.h"
#include "tests/support/blockingclient.h"
#include "tests/support/boardsink.h"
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
#include <future>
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
constexpr Milliseconds kPatience{60000};     // of a probe that honours Retry-After
constexpr quint32 kOtherClient = 0x7f000002; // 127.0.0.2
constexpr int kWaitingRequests = 8;
const QByteArray kLanHost = "Host: gateway.example\r\n"; // as a LAN client names the gateway
// Every client of a never-reading wave needs a descriptor in this process, beside those of the
// terminal and the probes, so a soft limit of 1,024 would not be enough.
constexpr rlim_t kOpenFiles = 4096;

double megabytes(qint64 bytes) {
    return double(bytes) / 1e6;
}

double elapsedMs(Clock::time_point since) {
    return double(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - since).count()) / 1e3;
}

// A process that has ended but has not been waited for still has a status, with state Z, so
// finding a status does not prove that it lives.
bool isAlive(qint64 pid) {
    const QByteArray status = procStatus(pid);
    return !status.isEmpty() && !status.contains("State:\tZ");
}

struct Outcome {
    int sent = 0;
    int repliesLost = 0; // of requests whose commands were taken
};

struct Attack {
    const char *name;
    // Runs on threads of its own for the given time.
    std::function<Outcome(quint16 port, Milliseconds time)> run;
    int threads;
};

Milliseconds left(Clock::time_point end) {
    return std::max(Milliseconds(0), std::chrono::duration_cast<Milliseconds>(end - Clock::now()));
}

Outcome resetFloodOfQueries(quint16 port, Milliseconds time) {
    const QByteArray request = "GET /?x HTTP/1.1\r\n" + kLanHost + "\r\n";
    const Clock::time_point end = Clock::now() + time;
    Outcome outcome;
    for (Clock::time_point next = Clock::now(); next < end; next += kResetFloodPeriod) {
        std::this_thread::sleep_until(next);
        outcome.sent += resetFlood(port, request, kResetAfter, 1, left(end));
    }
    return outcome;
}

Outcome resetFloodOfPosts(quint16 port, Milliseconds time) {
    return {resetFlood(port, thousandParameterPost(), kPostResetAfter, INT_MAX, time)};
}

// Waves of clients: a new one once the server has closed half of the last.
Outcome neverReadingWaves(quint16 port, Milliseconds time) {
    const QByteArray request = escapingRequest();
    const Clock::time_point end = Clock::now() + time;
    Outcome outcome;
    while (Clock::now() < end) {
        NeverReadingClients clients;
        outcome.sent += clients.open(port, kNeverReadingClients, request, left(end));
        while (Clock::now() < end && clients.closedCount() < clients.size() / 2)
            std::this_thread::sleep_for(kProbeInterval);
    }
    return outcome;
}

QByteArray emptyCommands(int count) {
    return "GET /?" + QByteArray(count - 1, '&') + " HTTP/1.1\r\n" + kLanHost + "\r\n";
}

// One LAN client: 1,000 requests of 1,000 empty commands (100 s of pauses each), then 1,000 of
// 100 (10 s, the most a request may hold), each reset; again until the time is up.
Outcome lockout(quint16 port, Milliseconds time) {
    const QByteArray tooLong = emptyCommands(1000);
    const QByteArray longest = emptyCommands(100);
    const Clock::time_point end = Clock::now() + time;
    Outcome outcome;
    while (Clock::now() < end) {
        outcome.sent += resetFlood(port, tooLong, kResetAfter, 1000, left(end));
        outcome.sent += resetFlood(port, longest, kResetAfter, 1000, left(end));
    }
    return outcome;
}

// Requests whose commands wait (6 MiB pages, 2 s of board time each) while 1,016 clients hold
// unfinished 1 MiB requests that fill the connections' buffers; each admitted one is to get its
// whole reply, a refused one its 503. The holders come once the waiting ones were read, so that
// none of those is closed as a request still being read.
Outcome queuedReplies(quint16 port, Milliseconds time) {
    constexpr qsizetype kBody = 1024 * 1024;
    const QByteArray unfinished =
        "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + QByteArray::number(kBody) + "\r\n\r\n" +
        QByteArray(kBody - 1, 'p');
    const QByteArray waiting = escapingRequest();
    const Clock::time_point end = Clock::now() + time;
    Outcome outcome;
    while (Clock::now() < end) {
        std::vector<std::future<QByteArray>> replies;
        for (int i = 0; i < kWaitingRequests; ++i)
            replies.push_back(std::async(
                std::launch::async, [&] { return blockingExchange(port, waiting, int(kPatience.count())); }));
        std::this_thread::sleep_for(kProbeInterval);
        NeverReadingClients holders;
        // As many as leave the connection bound out of play: the buffers are the bound at work here.
        outcome.sent += kWaitingRequests +
                        holders.open(port, kNeverReadingClients - kWaitingRequests, unfinished, left(end));
        for (std::future<QByteArray> &reply : replies) {
            const QByteArray got = reply.get();
            const bool whole = got.startsWith("HTTP/1.1 200 OK\r\n") && got.endsWith("</body></html>");
            if (!whole && !got.startsWith("HTTP/1.1 503 "))
                ++outcome.repliesLost;
        }
    }
    return outcome;
}

// A command every half second, one at a time, by a client that honours Retry-After: how long each
// took from its first try to its reply, which comes once it ran.
struct Prober {
    QByteArray request;
    quint32 source;
    std::vector<double> waitsMs;
    int failed = 0;

    void run(quint16 port, const std::atomic<int> &running) {
        while (running > 0) {
            const Clock::time_point start = Clock::now();
            const PatientExchange exchange = exchangeHonouringRetryAfter(port, request, source, kPatience);
            if (exchange.reply.startsWith("HTTP/1.1 200 OK\r\n"))
                waitsMs.push_back(elapsedMs(start));
            else
                ++failed;
            std::this_thread::sleep_until(start + kProbeInterval);
        }
    }
    double longestMs() const {
        return waitsMs.empty() ? 0 : *std::max_element(waitsMs.begin(), waitsMs.end());
    }
};

struct Figures {
    Outcome outcome;
    Prober local{"GET /?L HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 0, {}, 0};
    Prober other{"GET /?O HTTP/1.1\r\n" + kLanHost + "\r\n", kOtherClient, {}, 0};
    qint64 before = 0;
    qint64 peak = 0;
    qint64 atEnd = 0;
    // The last sample of the recovery. It stays 0 if the program was found dead during the attack,
    // so it means something only together with alive.
    qint64 final = 0;
    double recoverySeconds = 0;
    bool alive = true;
    std::vector<double> probesMs;
    int probesFailed = 0;
};

Figures runAttack(const Attack &attack, qint64 pid, quint16 port, Milliseconds time) {
    Figures figures;
    // Each attack's own peak: VmHWM starts again from what the program holds now.
    resetPeakResident(pid);
    figures.before = residentBytes(pid);
    std::atomic<int> sent{0};
    std::atomic<int> lost{0};
    std::atomic<int> running{attack.threads};
    std::vector<std::thread> threads;
    for (int i = 0; i < attack.threads; ++i)
        threads.emplace_back([&] {
            const Outcome outcome = attack.run(port, time);
            sent += outcome.sent;
            lost += outcome.repliesLost;
            --running;
        });
    std::thread localProbes([&] { figures.local.run(port, running); });
    std::thread otherProbes([&] { figures.other.run(port, running); });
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
    localProbes.join();
    otherProbes.join();
    figures.outcome = {sent, lost};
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
                figures.outcome.sent, megabytes(figures.before), peak, megabytes(figures.atEnd), final,
                figures.recoverySeconds, figures.alive ? "yes" : "NO", percentile(0.5), maxMs,
                figures.probesMs.size(), figures.probesFailed);
    const bool met = figures.alive && peak < kPeakGoalMb && final < kFinalGoalMb && maxMs < kLatencyGoalMs &&
                     figures.probesFailed == 0;
    std::printf("  goal alive, peak < %.0f MB, final < %.0f MB, every GET / answered in < %.0f ms: %s\n",
                kPeakGoalMb, kFinalGoalMb, kLatencyGoalMs, met ? "met" : "missed");
    std::printf(
        "  longest wait of a local command %.1f s (%zu, %d failed), of another client's %.1f s (%zu, %d "
        "failed); replies of taken requests lost: %d\n",
        figures.local.longestMs() / 1e3, figures.local.waitsMs.size(), figures.local.failed,
        figures.other.longestMs() / 1e3, figures.other.waitsMs.size(), figures.other.failed,
        figures.outcome.repliesLost);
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
    const BoardSink reader(board.masterFd());
    const qint64 pid = gateway.pid();
    const Milliseconds time(qint64(seconds * 1000));
    const Attack attacks[] = {
        {"reset flood of GET /?x (2 LAN clients)", resetFloodOfQueries, kResetFloodClients},
        {"reset flood of 1,000-parameter POSTs", resetFloodOfPosts, 1},
        {"1,024 never-reading, 6 MiB pages", neverReadingWaves, 1},
        {"lockout: 1,000 and 100 commands", lockout, 1},
        {"queued replies, buffers full", queuedReplies, 1},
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
