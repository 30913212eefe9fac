// Prints the time from the dispatcher taking an entry to its request arriving
// whole at a loopback server, plain and over TLS, on a new and on a kept connection.
#include "core/dispatcher.h"
#include "core/urlqueue.h"
#include "tests/support/scriptedhttpserver.h"
#include "tests/support/testcertificates.h"
#include "web/client/httpclient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRounds = 200;
// These first rounds are run but dropped, as they carry one-time costs such as opening the
// connection that is then kept.
constexpr int kWarmUp = 5;

// The length of 0 tells the client where the reply ends, so the connection can stay open for the
// next request.
const QByteArray kKeptOk = QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
// The close header rules out reuse, so the next request has to open a connection of its own.
const QByteArray kClosingOk =
    QByteArrayLiteral("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");

// Works on a copy, so the caller's order stays. Of 200 values the fraction 0.5 picks index 100,
// and the minimum keeps a fraction of 1 on the last one. The values must not be empty, as size() -
// 1 would wrap around.
double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(fraction * double(values.size())))];
}

void measure(const char *name, ScriptedHttpServer &server, const QByteArray &scheme,
             const QByteArray &answer) {
    server.setDefaultReply({answer});
    UrlQueue queue;
    HttpClient client;
    Dispatcher dispatcher(queue, client);
    const QByteArray entry = "25.12.2026 04:00:00 " + scheme +
                             "://127.0.0.1:" + QByteArray::number(server.port()) +
                             "/update?key=SECRET&t=21.5";
    std::vector<double> milliseconds;
    QElapsedTimer clock;
    QEventLoop loop;
    // The time is taken when the request has arrived, so the reply's way back is not part of it.
    QObject::connect(&server, &ScriptedHttpServer::requestArrived, &loop,
                     [&] { milliseconds.push_back(double(clock.nsecsElapsed()) / 1e6); });
    // The round ends only when the client reports its end, failed or not, so the next entry does
    // not overlap this request.
    QObject::connect(&client, &HttpClient::finished, &loop, [&](bool ok, const QString &message) {
        if (!ok)
            std::fprintf(stderr, "%s: %s\n", name, qPrintable(message));
        loop.quit();
    });
    for (int round = 0; round < kWarmUp + kRounds; ++round) {
        queue.enqueue(entry);
        // Started after the entry is queued, so the time begins with the dispatcher's step.
        clock.start();
        dispatcher.dispatchStep();
        loop.exec();
    }
    // A failed round may leave no time behind, so there can be fewer than five to drop; the
    // minimum keeps the erase inside the vector.
    milliseconds.erase(milliseconds.begin(),
                       milliseconds.begin() + std::min<qsizetype>(kWarmUp, milliseconds.size()));
    if (milliseconds.empty())
        return;
    std::printf("%-26s %4zu requests  p50 %7.3f ms  p90 %7.3f ms  p99 %7.3f ms  connections %d\n", name,
                milliseconds.size(), percentile(milliseconds, 0.5), percentile(milliseconds, 0.9),
                percentile(milliseconds, 0.99), server.acceptedCount());
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication application(argc, argv);
    trustTestAuthority();
    // Each case has a server of its own, so its connection count is not mixed with another's.
    ScriptedHttpServer plainNew, plainKept;
    ScriptedHttpServer tlsNew(testServerConfiguration(QStringLiteral("server")));
    ScriptedHttpServer tlsKept(testServerConfiguration(QStringLiteral("server")));
    measure("plain, new connection", plainNew, "http", kClosingOk);
    measure("plain, kept connection", plainKept, "http", kKeptOk);
    measure("https, new connection", tlsNew, "https", kClosingOk);
    measure("https, kept connection", tlsKept, "https", kKeptOk);
    return 0;
}
