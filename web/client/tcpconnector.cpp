/*
 * Tries a list of addresses one by one on non-blocking sockets and hands over the first descriptor
 * that connects. connectTo() only stores the list and arms a timer; tryNext() starts attempts
 * until one is pending, and attemptEnded() fetches its result, then reports success or returns to
 * tryNext(). m_descriptor holds the one attempt under way and is -1 otherwise.
 */
#include "web/client/tcpconnector.h"

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The socket address of a host address and port; its length, 0 for no usable address.
socklen_t socketAddress(const QHostAddress &address, quint16 port, sockaddr_storage &storage) {
    storage = {};
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        sockaddr_in ipv4{};
        ipv4.sin_family = AF_INET;
        ipv4.sin_port = htons(port);
        ipv4.sin_addr.s_addr = htonl(address.toIPv4Address());
        std::memcpy(&storage, &ipv4, sizeof ipv4);
        return sizeof ipv4;
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        sockaddr_in6 ipv6{};
        ipv6.sin6_family = AF_INET6;
        ipv6.sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(ipv6.sin6_addr.s6_addr, bytes.c, sizeof bytes.c);
        ipv6.sin6_scope_id = address.scopeId().toUInt();
        std::memcpy(&storage, &ipv6, sizeof ipv6);
        return sizeof ipv6;
    }
    return 0;
}

} // namespace

TcpConnector::TcpConnector(QObject *parent)
    : QObject(parent)
    , m_start(this) {
    m_start.setSingleShot(true);
    m_start.setInterval(0);
    connect(&m_start, &QTimer::timeout, this, &TcpConnector::tryNext);
}

TcpConnector::~TcpConnector() {
    abort();
}

void TcpConnector::connectTo(const QList<QHostAddress> &addresses, quint16 port) {
    abort();
    m_addresses = addresses;
    m_port = port;
    m_lastError = EAFNOSUPPORT; // should no address be of a kind we can connect to
    // Every outcome comes from the event loop, so callers see one order.
    m_start.start();
}

void TcpConnector::abort() {
    m_start.stop();
    // The notifier goes before the descriptor is closed, as it must not watch a closed one.
    delete m_notifier;
    m_notifier = nullptr;
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = -1;
    m_addresses.clear();
}

void TcpConnector::tryNext() {
    while (!m_addresses.isEmpty()) {
        sockaddr_storage storage;
        const socklen_t length = socketAddress(m_addresses.takeFirst(), m_port, storage);
        if (length == 0)
            continue;
        m_descriptor = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_descriptor < 0) {
            m_lastError = errno;
            continue;
        }
        // EINTR does not end the attempt: the system carries on with it, as with EINPROGRESS. An
        // immediate success takes the same way, since a connected socket is writable.
        if (::connect(m_descriptor, reinterpret_cast<const sockaddr *>(&storage), length) == 0 ||
            errno == EINPROGRESS || errno == EINTR) {
            m_notifier = new QSocketNotifier(m_descriptor, QSocketNotifier::Write, this);
            connect(m_notifier, &QSocketNotifier::activated, this, &TcpConnector::attemptEnded);
            return;
        }
        giveUpAttempt(errno);
    }
    Q_EMIT failed(m_lastError);
}

void TcpConnector::attemptEnded() {
    int error = 0;
    socklen_t length = sizeof(error);
    // Writable only means that the attempt has ended; SO_ERROR tells how, with 0 for a connection.
    if (::getsockopt(m_descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    m_notifier->setEnabled(false);
    // This runs inside the notifier's own signal, so it may not be deleted on the spot.
    m_notifier->deleteLater();
    m_notifier = nullptr;
    if (error != 0) {
        giveUpAttempt(error);
        tryNext();
        return;
    }
    m_addresses.clear();
    // The member is -1 before the signal goes out, so a receiver that calls abort() or connectTo()
    // does not close the descriptor it was given.
    Q_EMIT connected(std::exchange(m_descriptor, -1));
}

void TcpConnector::giveUpAttempt(int errnoCode) {
    m_lastError = errnoCode;
    ::close(m_descriptor);
    m_descriptor = -1;
}
