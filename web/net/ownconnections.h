#pragma once

#include <QMutex>
#include <QSet>

// The local IPv4 endpoints of the gateway's own outbound connections, so that the
// command web server knows a request that the dispatcher forwarded back to it.
// Written on the main thread, read on the server's network thread.
class OwnConnections final {
    Q_DISABLE_COPY_MOVE(OwnConnections)

public:
    OwnConnections() = default;

    // The registry that the gateway's HTTP client fills.
    static OwnConnections &dispatcher();

    // Records a connected socket's local endpoint; the key for remove(), 0 for a socket that is not IPv4.
    quint64 add(int descriptor);
    void remove(quint64 key);
    bool contains(quint32 ipv4Address, quint16 port) const;

private:
    mutable QMutex m_mutex;
    QSet<quint64> m_endpoints;
};
