/*
 * Drives one TCP connection from the test's own thread: socket signals append incoming bytes to a
 * buffer and set a closed flag, while the waits run the event loop until the state they want is
 * reached. The static helpers send, wait for the close and return the buffer, with a text in front
 * if a wait ran out.
 */
#include "tests/support/rawhttpclient.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTest>

#include <algorithm>

#include <sys/socket.h>

RawHttpClient::RawHttpClient(quint16 port, const QHostAddress &server, const QHostAddress &source) {
    QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_socket,
                     [this] { m_received += m_socket.readAll(); });
    // Serves errors as well as disconnects, so a refused connection also counts as closed and ends
    // the wait below early, without the warning.
    const auto closed = [this] {
        if (m_socket.isOpen())
            m_received += m_socket.readAll();
        m_closed = true;
    };
    QObject::connect(&m_socket, &QTcpSocket::disconnected, &m_socket, closed);
    QObject::connect(&m_socket, &QTcpSocket::errorOccurred, &m_socket, closed);
    if (!source.isNull())
        m_socket.bind(source);
    m_socket.connectToHost(server, port);
    if (!QTest::qWaitFor([this] { return isConnected() || m_closed; }, kWaitMs))
        qWarning("no connection to port %u", port);
}

void RawHttpClient::send(const QByteArray &bytes) {
    m_socket.write(bytes);
    m_socket.flush();
}

void RawHttpClient::shutdownSending() {
    m_socket.flush();
    // shutdown() acts on the descriptor beneath Qt, so bytes still in Qt's own buffer could no
    // longer be sent after it.
    if (!QTest::qWaitFor([this] { return m_socket.bytesToWrite() == 0; }, kWaitMs))
        qWarning("bytes still unsent at the half-close");
    ::shutdown(int(m_socket.socketDescriptor()), SHUT_WR);
}

bool RawHttpClient::waitForClose(int timeoutMs) {
    return QTest::qWaitFor([this] { return m_closed; }, timeoutMs);
}

QByteArray RawHttpClient::exchange(quint16 port, const QByteArray &request) {
    RawHttpClient client(port);
    client.send(request);
    if (!client.waitForClose())
        return "(not closed) " + client.received();
    return client.received();
}

QByteArray RawHttpClient::floodReply(quint16 port, const QByteArray &start, char filler) {
    constexpr int kChunks = 160;
    RawHttpClient client(port);
    client.send(start);
    const QByteArray chunk(64 * 1024, filler);
    // Waiting for an empty write buffer after each chunk keeps memory use low and runs the events
    // that update received() and isClosed().
    for (int sent = 0; sent < kChunks && !client.isClosed() && client.received().isEmpty(); ++sent) {
        client.send(chunk);
        if (!QTest::qWaitFor([&client] { return client.m_socket.bytesToWrite() == 0 || client.isClosed(); },
                             kWaitMs))
            return "(stuck) " + client.received();
    }
    if (!client.waitForClose())
        return "(not closed) " + client.received();
    return client.received();
}

// Below the range that the kernel hands out to connections, so that no connection of another
// program, another test program running at the same time say, takes the port before it is bound.
quint16 freeTcpPort() {
    int firstEphemeral = 32768;
    if (QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
        range.open(QIODevice::ReadOnly))
        firstEphemeral = std::clamp(range.readAll().split('\t').value(0).trimmed().toInt(), 2048, 65536);
    // A range starting at 32768 gives ports 16384 to 32767, as bounded() excludes its upper end.
    // Text that is no number becomes 0, is clamped to 2048 and gives 1024 to 2047.
    const int first = std::max(1024, firstEphemeral - 16384);
    for (;;) {
        const auto port = quint16(QRandomGenerator::global()->bounded(first, firstEphemeral));
        QTcpServer probe;
        if (probe.listen(QHostAddress::Any, port))
            return port;
    }
}
