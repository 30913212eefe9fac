/*
 * Keeps a set of local IPv4 endpoints behind a mutex, each packed into one integer that is both
 * the set's entry and the key for removing it.
 */
#include "web/net/ownconnections.h"

#include <QMutexLocker>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

quint64 endpointKey(quint32 ipv4Address, quint16 port) {
    return quint64(ipv4Address) << 16 | port;
}

} // namespace

OwnConnections &OwnConnections::dispatcher() {
    static OwnConnections registry;
    return registry;
}

quint64 OwnConnections::add(int descriptor) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(descriptor, reinterpret_cast<sockaddr *>(&address), &length) != 0 ||
        address.sin_family != AF_INET)
        return 0;
    // The socket reports network byte order; contains() has to be asked in host order to match.
    const quint64 key = endpointKey(ntohl(address.sin_addr.s_addr), ntohs(address.sin_port));
    const QMutexLocker locker(&m_mutex);
    m_endpoints.insert(key);
    return key;
}

void OwnConnections::remove(quint64 key) {
    const QMutexLocker locker(&m_mutex);
    m_endpoints.remove(key);
}

bool OwnConnections::contains(quint32 ipv4Address, quint16 port) const {
    const QMutexLocker locker(&m_mutex);
    return m_endpoints.contains(endpointKey(ipv4Address, port));
}
