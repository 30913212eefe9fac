/*
 * Plain POSIX sockets for tests: connectToLoopback() gives a connected descriptor that the caller
 * must close, and blockingExchange() uses it for one request and its whole reply.
 */
#include "tests/support/blockingclient.h"

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int connectToLoopback(quint16 port, int timeoutMs, quint32 source) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (source != 0) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        // The port stays 0, so the system picks a free one at this address.
        local.sin_addr.s_addr = htonl(source);
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
    }
    // Split into seconds and microseconds: 5250 ms becomes 5 and 250000. A limit of 0 would mean
    // waiting without end.
    const timeval timeout{timeoutMs / 1000, timeoutMs % 1000 * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
        return fd;
    ::close(fd);
    return -1;
}

QByteArray blockingExchange(quint16 port, const QByteArray &request, int timeoutMs, quint32 source) {
    const int fd = connectToLoopback(port, timeoutMs, source);
    if (fd < 0)
        return {};
    QByteArray reply;
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the test.
    // A partial send counts as failure.
    bool whole = ::send(fd, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL) == request.size();
    char buffer[4096];
    while (whole) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got == 0)
            break;
        if (got > 0)
            reply.append(buffer, got);
        else if (errno != EINTR)
            whole = false;
    }
    ::close(fd);
    // A time limit or error partway discards the bytes already read.
    return whole ? reply : QByteArray();
}
