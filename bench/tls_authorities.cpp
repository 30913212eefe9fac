// Prints what a large SSL_CERT_FILE bundle costs: its load, the memory it holds, the
// first https request and each new connection after it, with the client on a thread of
// its own as the window runs it, and the longest time the main thread's event loop went
// unserved meanwhile.
//
//   build/bench/tls_authorities [authorities, default 10000]
#include "bench/processusage.h"
#include "tests/support/scriptedhttpserver.h"
#include "tests/support/testcertificates.h"
#include "tests/support/testfiles.h"
#include "web/client/httpclient.h"
#include "web/net/trustedauthorities.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kNewConnections = 20;

// The longest gap between two turns of the event loop while it watches.
class LoopWatch final {
public:
    LoopWatch() {
        m_ticks.setTimerType(Qt::PreciseTimer);
        m_ticks.setInterval(1);
        QObject::connect(&m_ticks, &QTimer::timeout, [this] {
            m_longestMs = std::max(m_longestMs, double(m_clock.nsecsElapsed()) / 1e6);
            m_clock.start();
        });
    }
    void start() {
        m_longestMs = 0;
        m_clock.start();
        m_ticks.start();
    }
    double longestMs() {
        m_ticks.stop();
        return m_longestMs;
    }

private:
    QTimer m_ticks;
    QElapsedTimer m_clock;
    double m_longestMs = 0;
};

double megabytes(qint64 bytes) {
    return double(bytes) / (1024.0 * 1024.0);
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication application(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    QTemporaryDir folder;
    const QString bundle = folder.filePath(QStringLiteral("bundle.pem"));
    if (QProcess::execute(QStringLiteral(GATEWAY_SOURCE_DIR "/bench/make_authority_bundle.py"),
                          {QString::number(count), bundle}) != 0) {
        std::fprintf(stderr, "no bundle (python3-cryptography installed?)\n");
        return 1;
    }
    // The test authority last, so that the server's certificate is found behind the others.
    writeFileBytes(bundle,
                   readFileBytes(bundle) + readFileBytes(testCertificatePath(QStringLiteral("trusted-ca"))));
    qputenv("SSL_CERT_FILE", QFile::encodeName(bundle));
    ScriptedHttpServer server(testServerConfiguration(QStringLiteral("server")));
    server.setDefaultReply({"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"});
    const QByteArray entry =
        "03.01.2027 12:00:00 https://127.0.0.1:" + QByteArray::number(server.port()) + "/x";
    const qint64 before = processUsage(getpid()).residentBytes;

    LoopWatch watch;
    TrustedAuthorities authorities;
    QSignalSpy ready(&authorities, &TrustedAuthorities::ready);
    QElapsedTimer clock;
    clock.start();
    watch.start();
    authorities.load();
    ready.wait(600000);
    std::printf("load of %d authorities: %7.1f ms, longest main loop gap %6.1f ms, %zu certificates, %+.1f "
                "MB resident\n",
                count, double(clock.nsecsElapsed()) / 1e6, watch.longestMs(),
                std::size_t(authorities.list().certificates.size()),
                megabytes(processUsage(getpid()).residentBytes - before));

    QThread clientThread;
    auto *client = new HttpClient;
    client->setTrustedAuthorities(&authorities);
    client->moveToThread(&clientThread);
    QObject::connect(&clientThread, &QThread::finished, client, &QObject::deleteLater);
    clientThread.start();
    std::vector<double> requestMs;
    std::vector<double> gapMs;
    for (int round = 0; round <= kNewConnections; ++round) {
        QSignalSpy finished(client, &HttpClient::finished);
        clock.start();
        watch.start();
        QMetaObject::invokeMethod(client, [client, entry] { client->get(entry); });
        if (finished.isEmpty() && !finished.wait(600000))
            break;
        if (!finished.first().first().toBool()) {
            std::fprintf(stderr, "request %d failed: %s\n", round,
                         qPrintable(finished.first().last().toString()));
            break;
        }
        requestMs.push_back(double(clock.nsecsElapsed()) / 1e6);
        gapMs.push_back(watch.longestMs());
    }
    clientThread.quit();
    clientThread.wait();
    if (requestMs.size() != kNewConnections + 1)
        return 1;
    std::printf("first request:       %7.1f ms, longest main loop gap %6.1f ms\n", requestMs.front(),
                gapMs.front());
    requestMs.erase(requestMs.begin());
    gapMs.erase(gapMs.begin());
    std::sort(requestMs.begin(), requestMs.end());
    std::sort(gapMs.begin(), gapMs.end());
    std::printf("next %d connections: p50 %7.1f ms, longest main loop gap p50 %6.1f ms, max %6.1f ms; %.1f "
                "MB resident "
                "in all (peak %.1f MB)\n",
                kNewConnections, requestMs[requestMs.size() / 2], gapMs[gapMs.size() / 2], gapMs.back(),
                megabytes(processUsage(getpid()).residentBytes),
                megabytes(processUsage(getpid()).peakResidentBytes));
    return 0;
}
