/*
 * Loads a loopback server from several threads, each repeating one whole exchange on a new
 * connection, and merges what they saw into one result. start() launches the threads; stop()
 * clears the shared running flag, joins them and gathers their tallies. A thread writes only to
 * its own Client, and the tallies are read only after its join, so the atomic flag is all the
 * synchronisation there is. measure() wraps one timed run and adds the kernel's overflow count for
 * that time.
 */
#include "bench/connectionload.h"

#include "tests/support/blockingclient.h"

#include <QFile>
#include <QList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The steady clock cannot jump when the system's time is set, so differences between two calls are
// true durations.
qint64 nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Connect, send, read until the server closes. Why it failed, or nothing.
QByteArray exchange(quint16 port, const QByteArray &request, QByteArray *reply) {
    const int fd = connectToLoopback(port);
    if (fd < 0)
        return QByteArray("connect: ") + std::strerror(errno);
    QByteArray failure;
    // With MSG_NOSIGNAL a server that has already closed makes the send fail, instead of raising a
    // SIGPIPE that would end the whole benchmark.
    if (::send(fd, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL) != request.size())
        failure = QByteArray("send: ") + std::strerror(errno);
    char buffer[4096];
    while (failure.isEmpty()) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got == 0)
            break;
        // An interrupted receive is neither a failure nor data, so the loop simply tries again.
        if (got < 0 && errno != EINTR)
            failure = QByteArray("receive: ") + std::strerror(errno);
        else if (got > 0)
            reply->append(buffer, got);
    }
    ::close(fd);
    if (failure.isEmpty() && !reply->startsWith("HTTP/1.1 200 "))
        failure = "reply: \"" + reply->left(reply->indexOf('\r')) + "\" after " +
                  QByteArray::number(reply->size()) + " bytes";
    return failure;
}

// The kernel's count of connections refused because a listening socket's accept queue was full.
qint64 listenOverflows() {
    QFile netstat(QStringLiteral("/proc/net/netstat"));
    if (!netstat.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> lines = netstat.readAll().split('\n');
    // The file comes in pairs of lines with the same prefix, first the names and then the values,
    // so a name's position in one line is its value's position in the next.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].startsWith("TcpExt:"))
            continue;
        const QList<QByteArray> names = lines[i].split(' ');
        const QList<QByteArray> values = lines[i + 1].split(' ');
        const qsizetype at = names.indexOf("ListenOverflows");
        return at >= 0 && at < values.size() ? values[at].toLongLong() : 0;
    }
    return 0;
}

} // namespace

double ConnectionLoad::Result::percentileMs(double fraction) const {
    if (latenciesMs.empty())
        return 0;
    // The nearest rank, counted from 1: of 10 latencies the fraction 0.5 gives rank 5, index 4.
    // The clamp lifts the rank 0 of fraction 0 to the smallest latency.
    const auto rank = std::size_t(std::ceil(fraction * double(latenciesMs.size())));
    return latenciesMs[std::clamp<std::size_t>(rank, 1, latenciesMs.size()) - 1];
}

double ConnectionLoad::Result::meanMs() const {
    double sum = 0;
    for (const double latency : latenciesMs)
        sum += latency;
    return latenciesMs.empty() ? 0 : sum / double(latenciesMs.size());
}

// Seconds add up along with the counts, so perSecond() becomes the rate over both runs: 100
// replies in 1 s and 500 in 2 s give 200 a second. Both latency lists must already be sorted, as
// the merge relies on it.
void ConnectionLoad::Result::add(const Result &other) {
    seconds += other.seconds;
    answered += other.answered;
    failed += other.failed;
    if (firstFailure.isEmpty())
        firstFailure = other.firstFailure;
    listenOverflows += other.listenOverflows;
    pageBytes = std::max(pageBytes, other.pageBytes);
    std::vector<double> merged;
    std::merge(latenciesMs.begin(), latenciesMs.end(), other.latenciesMs.begin(), other.latenciesMs.end(),
               std::back_inserter(merged));
    latenciesMs = std::move(merged);
}

ConnectionLoad::ConnectionLoad(quint16 port, QByteArray request)
    : m_port(port)
    , m_request(std::move(request)) {}

ConnectionLoad::~ConnectionLoad() {
    stop();
}

void ConnectionLoad::start(int clients) {
    m_running = true;
    m_startNs = nowNs();
    // The vector gets its full size before the first thread starts, because each thread keeps a
    // reference to its element and growth would move the elements.
    m_clients = std::vector<Client>(std::size_t(clients));
    for (Client &client : m_clients)
        client.thread = std::thread([this, &client] { run(client); });
}

void ConnectionLoad::run(Client &client) {
    // Room for 262144 latencies up front, so that a run below that number never reallocates
    // between requests.
    client.latenciesMs.reserve(1 << 18);
    while (m_running) {
        QByteArray reply;
        const qint64 begin = nowNs();
        if (const QByteArray failure = exchange(m_port, m_request, &reply); !failure.isEmpty()) {
            // A failed exchange is counted but leaves no latency, and only the first reason is
            // kept.
            if (client.failed++ == 0)
                client.firstFailure = failure;
            continue;
        }
        client.latenciesMs.push_back(double(nowNs() - begin) / 1e6);
        // The body is what follows the blank line: in a reply of 100 bytes with that mark at 60,
        // 100 - 60 - 4 = 36 bytes.
        if (client.pageBytes == 0)
            client.pageBytes = reply.size() - reply.indexOf("\r\n\r\n") - 4;
    }
}

ConnectionLoad::Result ConnectionLoad::stop() {
    Result result;
    // Only the call that finds the flag set does the work, so the destructor's stop() after an
    // explicit one returns at once.
    if (!m_running.exchange(false))
        return result;
    for (Client &client : m_clients) {
        client.thread.join();
        result.latenciesMs.insert(result.latenciesMs.end(), client.latenciesMs.begin(),
                                  client.latenciesMs.end());
        result.failed += client.failed;
        if (result.firstFailure.isEmpty())
            result.firstFailure = client.firstFailure;
        result.pageBytes = std::max(result.pageBytes, client.pageBytes);
    }
    // Taken after the joins, because requests still under way when the flag fell are finished and
    // counted too.
    result.seconds = double(nowNs() - m_startNs) / 1e9;
    result.answered = qint64(result.latenciesMs.size());
    std::sort(result.latenciesMs.begin(), result.latenciesMs.end());
    m_clients.clear();
    return result;
}

ConnectionLoad::Result ConnectionLoad::measure(quint16 port, const QByteArray &request, int clients,
                                               double seconds) {
    // The kernel's count is a running total, so only the difference across the run is of use.
    const qint64 overflowsBefore = listenOverflows();
    ConnectionLoad load(port, request);
    load.start(clients);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    Result result = load.stop();
    result.listenOverflows = listenOverflows() - overflowsBefore;
    return result;
}
