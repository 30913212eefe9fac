#include "web/server/serverendpoints.h"

#include "web/net/socketerror.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A short queue of pending connections only turns a burst of clients into one-second waits for a
// retransmitted handshake.
constexpr int kBacklog = SOMAXCONN;

QString bindErrorMessage(int errnoCode) {
    if (errnoCode == EADDRINUSE)
        return QStringLiteral("Could not bind socket. Address and port are already in use.");
    return socketErrorMessage(errnoCode);
}

// A socket bound to the address, listening when asked; -1 with errno set when it fails.
int boundSocket(in_addr_t address, int port, bool listening) {
    const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return -1;
    const int on = 1;
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_addr.s_addr = htonl(address);
    // The port is not checked: a number outside 1 to 65535 takes its low 16 bits.
    endpoint.sin_port = htons(static_cast<quint16>(port));
    if (setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(descriptor, reinterpret_cast<const sockaddr *>(&endpoint), sizeof endpoint) != 0 ||
        (listening && listen(descriptor, kBacklog) != 0)) {
        const int error = errno;
        close(descriptor);
        errno = error;
        return -1;
    }
    return descriptor;
}

} // namespace

ServerEndpoints openServerEndpoints(int port) {
    const int loopbackCheck = boundSocket(INADDR_LOOPBACK, port, false);
    if (loopbackCheck < 0)
        return {-1, bindErrorMessage(errno)};
    close(loopbackCheck);
    const int descriptor = boundSocket(INADDR_ANY, port, true);
    if (descriptor < 0)
        return {-1, bindErrorMessage(errno)};
    return {descriptor, QString()};
}
