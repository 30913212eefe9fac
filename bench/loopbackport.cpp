#include "bench/loopbackport.h"

#include <QTcpSocket>

namespace {

constexpr int kConnectWait = 1000; // ms; loopback answers at once or refuses

} // namespace

bool acceptsConnections(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(kConnectWait);
}
