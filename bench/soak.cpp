// Runs the gateway for a given time under a steady stream of board lines (some
// of them request lines, forwarded to a web server of the soak's own that counts
// them) and web commands for the board (counted where the board receives them),
// with the board unplugged and plugged in again now and then and the data log's
// folder made unwritable for a while. Prints what went in, what came out, what
// was lost, the gateway's resident memory and its CPU time.
//
// soak [--seconds S] [--lines-per-second N] [--program PATH]

#include "bench/benchgateway.h"
#include "bench/benchoptions.h"
#include "bench/datalogtail.h"
#include "bench/loopbackport.h"
#include "bench/processusage.h"
#include "bench/soakboard.h"
#include "bench/soakcommands.h"
#include "bench/unwritablefolder.h"
#include "tests/support/openfiles.h"
#include "tests/support/rawhttpclient.h"
#include "tests/support/scriptedhttpserver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdio>
#include <functional>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kDefaultSeconds = 600;
constexpr int kDefaultLinesPerSecond = 200;
constexpr int kRequestEvery = 400;    // request lines: 0.5 a second at the default rate, below one a second
constexpr int kCommandInterval = 500; // ms between web commands
constexpr int kUnplugged = 3000;      // ms the board stays away
constexpr int kUnwritable = 5000;     // ms the data log's folder stays unwritable
constexpr int kSettle = 30000;        // ms for what is in flight to arrive
constexpr int kForwardSlack = 15000;  // ms beyond one second per queued request
constexpr int kFirstMinute = 60000;   // ms
constexpr int kLookInterval = 20;     // ms
constexpr double kMemoryGrowthLimit = 0.1; // end against after the first minute

// Waits by running an event loop instead of sleeping, because the board's ticks and the web
// commands are driven by timers and sockets of this thread and would stand still otherwise.
void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Asks done before looking at the deadline, so a condition that already holds returns true without
// a wait. It may be asked again every 20 ms, so it must bear repeated calls.
bool spinUntil(const std::function<bool()> &done, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        spin(kLookInterval);
    }
    return true;
}

struct Options {
    int seconds;
    int linesPerSecond;
    QString program;
};

// Both patterns expect the eight zero-padded digits that lineText() and commandText() write.
const QRegularExpression kLineNumber(QStringLiteral("S(\\d{8})"));
const QRegularExpression kCommandNumber(QStringLiteral("C(\\d{8})"));

double megabytes(qint64 bytes) {
    return double(bytes) / (1024.0 * 1024.0);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication application(argc, argv);
    const BenchOptions arguments(application.arguments(), {u"--seconds"_s, u"--lines-per-second"_s},
                                 {u"--program"_s});
    const Options options{int(arguments.number(u"--seconds"_s, kDefaultSeconds)),
                          int(arguments.number(u"--lines-per-second"_s, kDefaultLinesPerSecond)),
                          arguments.text(u"--program"_s, QStringLiteral(GATEWAY_PROGRAM))};
    if (!arguments.isValid() || options.seconds <= 0 || options.linesPerSecond <= 0) {
        std::fprintf(stderr, "usage: soak [--seconds S] [--lines-per-second N] [--program PATH]\n");
        return 2;
    }

    DeviceFolder devices;
    SoakBoard board(devices, options.linesPerSecond, kRequestEvery);
    ScriptedHttpServer web;
    web.setDefaultReply({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
    BenchGateway gateway(options.program);
    const quint16 webServerPort = freeTcpPort();
    const QString folder = QFileInfo(gateway.copy().settingsPath()).absolutePath();
    DataLogTail dataLog(gateway.copy().filePath(QStringLiteral("borvane_gw.log")), kLineNumber);
    UnwritableFolder unwritable(folder);
    const AutoConnectSettings settings{.port = 0,
                                       .webServerPort = webServerPort,
                                       .logFile = true,
                                       .baseUrl = "http://127.0.0.1:" + QByteArray::number(web.port()) + "/"};
    // The board is plugged in before the gateway starts, and the run begins only once the process
    // holds the terminal open, so the first numbered line finds a reader.
    if (!board.plug() || !gateway.start(settings) ||
        !spinUntil([&] { return processHoldsOpen(gateway.pid(), board.slavePath()); },
                   BenchGateway::kStartTimeout)) {
        std::fprintf(stderr, "the gateway did not connect\n");
        return 1;
    }
    // Without an answering web server the soak still runs: no command is ever sent and the command
    // counts stay at zero.
    const bool commandsOn = gateway.waitForWebServer(webServerPort);
    SoakCommands commands(webServerPort, kCommandInterval);

    // The last number stands for all lines before it, which relies on lines being logged in order.
    // With no line in yet there is no last number to look for.
    const auto lastLineLogged = [&] {
        return board.drained() &&
               (board.linesIn() == 0 || dataLog.lines().seen.contains(board.linesIn() - 1));
    };
    // Leaves streaming off, so a caller that goes on must switch it on again. The result of the
    // wait is dropped: lines that never reach the log show up as lost in the final count.
    const auto quiet = [&] {
        board.setStreaming(false);
        spinUntil(lastLineLogged, kSettle);
    };

    const ProcessUsage atStart = processUsage(gateway.pid());
    std::optional<ProcessUsage> afterFirstMinute;
    // The memory baseline is taken after a minute, or half-way through runs shorter than two
    // minutes: a 60 s run is sampled at 30 s.
    const int firstMinute = std::min(kFirstMinute, options.seconds * 1000 / 2);
    // A fifth of the run, held between 10 s and 60 s: 600 s gives 120 s and is cut to 60 s, 100 s
    // gives 20 s, and 30 s gives 6 s and is raised to 10 s.
    const int cycle = std::clamp(options.seconds * 1000 / 5, 10000, 60000);
    int unplugs = 0;
    int unwritableWindows = 0;
    QElapsedTimer clock;
    clock.start();
    board.setStreaming(true);
    commands.setDeliverable(true);
    commands.setSending(commandsOn);

    // The time counts from the start of the clock, not from the call, so after a phase that
    // overran the next wait is shorter or none and the schedule does not drift. Returns false once
    // the run's time is up. The memory baseline is taken only in here, so one that falls due
    // during a pause is sampled late.
    const auto runUntil = [&](qint64 ms) {
        while (clock.elapsed() < std::min<qint64>(ms, options.seconds * 1000LL)) {
            spin(kLookInterval);
            if (!afterFirstMinute && clock.elapsed() >= firstMinute)
                afterFirstMinute = processUsage(gateway.pid());
        }
        return clock.elapsed() < options.seconds * 1000LL;
    };
    // With a 60 s cycle the board is unplugged 15 s into it and the folder made unwritable at 36
    // s. Either wait ends the loop when the run's time is up.
    for (qint64 start = 0;; start += cycle) {
        if (!runUntil(start + cycle / 4))
            break;
        // Unplugged once what was sent has arrived and no command is on its way.
        quiet();
        commands.setSending(false);
        spinUntil([&] { return commands.idle(); }, kSettle);
        // Each command copies this flag as it is sent, so it changes only after the wait for the
        // sender to be idle. Sending resumes before the unplugging so that commands also meet an
        // absent board.
        commands.setDeliverable(false);
        commands.setSending(commandsOn);
        board.unplug();
        ++unplugs;
        spin(kUnplugged);
        board.plug();
        // The gateway has to open the new terminal first; commands sent before that are not
        // expected to arrive.
        spinUntil([&] { return processHoldsOpen(gateway.pid(), board.slavePath()); }, kSettle);
        commands.setDeliverable(true);
        board.setStreaming(true);

        if (!runUntil(start + cycle * 6 / 10))
            break;
        // Lines already written must be in the log before the folder is closed off, since unmarked
        // lines missing from it count as lost.
        quiet();
        if (unwritable.begin()) {
            ++unwritableWindows;
            // Marking goes on before streaming and off only after the folder is restored, so no
            // line written in the window is expected in the log.
            board.setMarking(true);
            board.setStreaming(true);
            spin(kUnwritable);
            if (!unwritable.end())
                std::fprintf(stderr, "cannot restore %s\n", qPrintable(folder));
            board.setMarking(false);
        }
        board.setStreaming(true);
    }
    const double seconds = double(clock.elapsed()) / 1000;

    // Everything sent has its time to arrive.
    quiet();
    commands.setSending(false);
    spinUntil([&] { return commands.idle(); }, kSettle);
    const ProcessUsage atEnd = processUsage(gateway.pid());
    const qint64 linesIn = board.linesIn();
    qint64 requestsIn = 0;
    for (qint64 n = 0; n < linesIn; ++n)
        requestsIn += board.isRequestLine(n) ? 1 : 0;
    SequenceTally forwarded;
    qsizetype requestsRead = 0;
    // requestsRead outlives the call, so each request is collected once; starting over at every
    // look would count the same numbers as repeats. Only the request line, up to the first CR, is
    // searched.
    const auto allForwarded = [&] {
        for (; requestsRead < web.requests().size(); ++requestsRead)
            forwarded.collect(QString::fromLatin1(web.requests().at(requestsRead).bytes.split('\r').first()),
                              kLineNumber);
        return forwarded.seen.size() >= requestsIn;
    };
    // Nothing is collected yet when this limit is worked out, so it allows a second for every
    // request line in, plus 15 s: 300 of them give 315 s.
    spinUntil(allForwarded, int(requestsIn - forwarded.seen.size()) * 1000 + kForwardSlack);
    spin(kLookInterval * 5); // the board's last bytes
    const SequenceTally &logged = dataLog.lines();
    SequenceTally delivered;
    delivered.collect(QString::fromLatin1(board.received()), kCommandNumber);

    qint64 linesLost = 0;
    qint64 markedLogged = 0;
    for (qint64 n = 0; n < linesIn; ++n) {
        const bool marked = board.markedLines().contains(n);
        linesLost += !marked && !logged.seen.contains(n) ? 1 : 0;
        markedLogged += marked && logged.seen.contains(n) ? 1 : 0;
    }
    qint64 deliverable = 0, commandsLost = 0, unanswered = 0, undeliverableArrived = 0;
    // The index is also the command's number. An undeliverable command may be missing at the board
    // without being lost, but every command needs its reply, plugged in or not.
    for (qsizetype i = 0; i < commands.sent().size(); ++i) {
        const SoakCommands::Sent &sent = commands.sent().at(i);
        deliverable += sent.deliverable ? 1 : 0;
        commandsLost += sent.deliverable && !delivered.seen.contains(i) ? 1 : 0;
        undeliverableArrived += !sent.deliverable && delivered.seen.contains(i) ? 1 : 0;
        unanswered += sent.answered ? 0 : 1;
    }
    const qint64 sentCount = commands.sent().size();
    const qint64 requestsLost = requestsIn - forwarded.seen.size();
    const qint64 repeats = logged.repeats + forwarded.repeats + delivered.repeats;
    // A deliverable command that neither arrived nor was answered adds two here, one in each of
    // the last two terms.
    const qint64 lost = linesLost + requestsLost + commandsLost + unanswered;

    std::printf("soak of %.0f s: %d board lines a second (every %dth a request line), %s\n", seconds,
                options.linesPerSecond, kRequestEvery,
                commandsOn ? "a web command every 500 ms"
                           : "no web commands (the web server does not answer)");
    std::printf("board unplugged %d times for %d ms; data log folder unwritable %d times for %d ms\n",
                unplugs, kUnplugged, unwritableWindows, kUnwritable);
    std::printf("lines in:            %lld (written whole to the board's terminal)\n",
                static_cast<long long>(linesIn));
    std::printf("lines logged:        %lld in the data log\n", static_cast<long long>(logged.seen.size()));
    std::printf(
        "  not loggable:      %lld sent while the folder was unwritable (%lld of them logged all the same)\n",
        static_cast<long long>(board.markedLines().size()), static_cast<long long>(markedLogged));
    std::printf(
        "  lost:              %lld sent while the folder was writable and missing from the data log\n",
        static_cast<long long>(linesLost));
    std::printf("requests forwarded:  %lld of %lld request lines in; lost %lld (missing at the web server)\n",
                static_cast<long long>(forwarded.seen.size()), static_cast<long long>(requestsIn),
                static_cast<long long>(requestsLost));
    std::printf(
        "commands delivered:  %lld of %lld sent; %lld deliverable (sent while the terminal was plugged "
        "and open), lost %lld\n",
        static_cast<long long>(delivered.seen.size()), static_cast<long long>(sentCount),
        static_cast<long long>(deliverable), static_cast<long long>(commandsLost));
    std::printf("  undeliverable:     %lld sent while unplugged (%lld reached the board all the same); "
                "%lld without a 200 reply that echoes them\n",
                static_cast<long long>(sentCount - deliverable), static_cast<long long>(undeliverableArrived),
                static_cast<long long>(unanswered));
    std::printf(
        "repeated items:      %lld (a line logged twice, a request forwarded twice, a command received "
        "twice)\n",
        static_cast<long long>(repeats));
    std::printf("lost items:          %lld (lines + requests + deliverable commands + unanswered commands)\n",
                static_cast<long long>(lost));
    // Without a baseline the end value stands in and growth is zero; a baseline of zero also gives
    // zero instead of a division by it. Going from 20 MB to 23 MB gives 0.15, which is above the
    // limit of 0.1.
    const double firstMinuteMb = megabytes(afterFirstMinute.value_or(atEnd).residentBytes);
    const double growth = firstMinuteMb > 0 ? megabytes(atEnd.residentBytes) / firstMinuteMb - 1 : 0;
    std::printf(
        "resident memory:     %.1f MB at start, %.1f MB after %d s, %.1f MB at the end (%+.1f %%, limit "
        "%+.0f %%)\n",
        megabytes(atStart.residentBytes), firstMinuteMb, firstMinute / 1000, megabytes(atEnd.residentBytes),
        growth * 100, kMemoryGrowthLimit * 100);
    const double cpu = atEnd.cpuSeconds - atStart.cpuSeconds;
    std::printf("CPU time:            %.2f s (%.2f %% of a core)\n", cpu, cpu * 100 / seconds);
    return lost == 0 && repeats == 0 && growth <= kMemoryGrowthLimit ? 0 : 1;
}
