#include "tests/support/webattack.h"

#include "tests/support/blockingclient.h"

#include <cerrno>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kParameters = 1000;
constexpr int kParameterBytes = 1000;

// Closing with SO_LINGER at zero sends a reset.
void resetConnection(int fd) {
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
}

int statusOf(const QByteArray &reply) {
    return reply.startsWith("HTTP/1.1 ") ? reply.mid(9, 3).toInt() : 0;
}

int remainingMs(Clock::time_point end) {
    return int(std::max<qint64>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count()));
}

} // namespace

int sendAndReset(quint16 port, const QByteArray &request, std::chrono::milliseconds resetAfter,
                 int connectTimeoutMs) {
    const int fd = connectToLoopback(port, connectTimeoutMs);
    if (fd < 0)
        return -1;
    if (::send(fd, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL) != request.size()) {
        resetConnection(fd);
        return -1;
    }
    const Clock::time_point end = Clock::now() + resetAfter;
    QByteArray reply;
    while (!reply.contains("\r\n")) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, remainingMs(end)) != 1)
            break;
        char buffer[256];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0)
            break;
        reply.append(buffer, got);
    }
    resetConnection(fd);
    return statusOf(reply);
}

int resetFlood(quint16 port, const QByteArray &request, std::chrono::milliseconds resetAfter, int count,
               std::chrono::milliseconds time) {
    const Clock::time_point end = Clock::now() + time;
    int sent = 0;
    while (sent < count && Clock::now() < end) {
        if (sendAndReset(port, request, resetAfter, std::max(1, remainingMs(end))) >= 0)
            ++sent;
    }
    return sent;
}

PatientExchange exchangeHonouringRetryAfter(quint16 port, const QByteArray &request, quint32 source,
                                            std::chrono::milliseconds time) {
    const Clock::time_point end = Clock::now() + time;
    PatientExchange exchange;
    while (Clock::now() < end) {
        exchange.reply = blockingExchange(port, request, std::max(1, remainingMs(end)), source);
        if (statusOf(exchange.reply) != 503)
            return exchange;
        ++exchange.refusals;
        const qsizetype at = exchange.reply.indexOf("\r\nRetry-After: ");
        if (at < 0) {
            exchange.refusalsSaidWhen = false;
            return exchange;
        }
        const qsizetype from = at + qsizetype(sizeof "\r\nRetry-After: ") - 1;
        const int seconds = exchange.reply.mid(from, exchange.reply.indexOf("\r\n", from) - from).toInt();
        std::this_thread::sleep_for(std::chrono::seconds(std::max(1, seconds))); // as the server asked
    }
    exchange.reply.clear();
    return exchange;
}

QByteArray thousandParameterPost() {
    QByteArray body;
    // Reserves one separator per parameter, one more than needed: 1000 * 1000 bytes and 999
    // separators make 1,000,999.
    body.reserve(kParameters * (kParameterBytes + 1));
    for (int i = 0; i < kParameters; ++i) {
        if (i > 0)
            body += '&';
        body += QByteArray(kParameterBytes, char('a' + i % 26));
    }
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

QByteArray escapingRequest() {
    constexpr qsizetype kBody = 1024 * 1024;
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + QByteArray::number(kBody) + "\r\n\r\n" +
           QByteArray(kBody, '"');
}

QByteArray refusedMebibytePost() {
    constexpr qsizetype kBody = 1024 * 1024;
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + QByteArray::number(kBody) + "\r\n\r\n" +
           QByteArray(kBody, '&');
}

NeverReadingClients::~NeverReadingClients() {
    resetAll();
}

int NeverReadingClients::open(quint16 port, int count, const QByteArray &request,
                              std::chrono::milliseconds time) {
    const Clock::time_point end = Clock::now() + time;
    int opened = 0;
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(port);
    while (opened < count && Clock::now() < end) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return opened;
        // Set before connecting, so that the window offered is small from the start.
        const int smallest = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
        // At least 1 ms, because a zero send timeout means no limit. 2500 ms becomes 2 s and
        // 500,000 µs; on Linux this timeout bounds connect() too.
        const int wait = std::max(1, remainingMs(end));
        const timeval timeout{wait / 1000, wait % 1000 * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&server), sizeof server) != 0) {
            ::close(fd);
            continue;
        }
        // Kept even if the request does not go out whole, so that resetAll() closes it; size() can
        // therefore exceed the number returned.
        m_descriptors.push_back(fd);
        qsizetype at = 0;
        while (at < request.size()) {
            const ssize_t sent =
                ::send(fd, request.constData() + at, std::size_t(request.size() - at), MSG_NOSIGNAL);
            // A timeout or error gives up on this client, while an interrupted call adds 0 below
            // and is tried again.
            if (sent <= 0 && errno != EINTR)
                break;
            at += std::max<ssize_t>(sent, 0);
        }
        if (at == request.size())
            ++opened;
    }
    return opened;
}

namespace {

// The zero timeout keeps this from blocking. poll reports errors and hang-ups unasked, so a reset
// connection counts as answered too.
int countPolled(const std::vector<int> &descriptors, short events) {
    int count = 0;
    for (const int fd : descriptors) {
        pollfd entry{fd, events, 0};
        if (::poll(&entry, 1, 0) == 1)
            ++count;
    }
    return count;
}

} // namespace

int NeverReadingClients::answeredCount() const {
    return countPolled(m_descriptors, POLLIN);
}

int NeverReadingClients::closedCount() const {
    // POLLIN could not tell a close from unread reply bytes, but POLLRDHUP is reported only once
    // the server's side has ended.
    return countPolled(m_descriptors, POLLRDHUP); // a reset also reports POLLHUP and POLLERR
}

void NeverReadingClients::resetAll() {
    for (const int fd : m_descriptors)
        resetConnection(fd);
    // Otherwise the destructor would close the same numbers again, which may by then belong to
    // other open files.
    m_descriptors.clear();
}
