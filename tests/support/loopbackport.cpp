/*
 * Finds a free port by letting the system choose one, and tests a port by connecting to it.
 */
#include "tests/support/loopbackport.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace {

constexpr int kConnectWait = 1000; // ms; loopback answers at once or refuses

} // namespace

quint16 freeLoopbackPort() {
    // The probe closes on return, so another process could take the port before the caller does.
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

bool acceptsConnections(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(kConnectWait);
}
