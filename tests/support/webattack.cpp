#include "tests/support/webattack.h"

#include "tests/support/blockingclient.h"

#include <cerrno>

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

int remainingMs(Clock::time_point end) {
    return int(std::max<qint64>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count()));
}

} // namespace

int resetFlood(quint16 port, const QByteArray &request, std::chrono::milliseconds resetAfter, int count,
               std::chrono::milliseconds time) {
    const Clock::time_point end = Clock::now() + time;
    int sent = 0;
    while (sent < count && Clock::now() < end) {
        const int fd = connectToLoopback(port, std::max(1, remainingMs(end)));
        if (fd < 0)
            continue;
        if (::send(fd, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL) == request.size())
            ++sent;
        pollfd reply{fd, POLLIN, 0};
        ::poll(&reply, 1, int(resetAfter.count()));
        resetConnection(fd);
    }
    return sent;
}

QByteArray thousandParameterPost() {
    QByteArray body;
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
        const int wait = std::max(1, remainingMs(end));
        const timeval timeout{wait / 1000, wait % 1000 * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&server), sizeof server) != 0) {
            ::close(fd);
            continue;
        }
        m_descriptors.push_back(fd);
        qsizetype at = 0;
        while (at < request.size()) {
            const ssize_t sent =
                ::send(fd, request.constData() + at, std::size_t(request.size() - at), MSG_NOSIGNAL);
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
    return countPolled(m_descriptors, POLLRDHUP); // a reset also reports POLLHUP and POLLERR
}

void NeverReadingClients::resetAll() {
    for (const int fd : m_descriptors)
        resetConnection(fd);
    m_descriptors.clear();
}
