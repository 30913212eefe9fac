/*
 * Sends numbered commands over HTTP and records whether each was answered. A pace timer starts a
 * command only when none is open, so a slow reply skips beats and does not queue them. The reply
 * is judged when the connection ends or fails, and a time limit aborts one that stays open. A
 * command's number is its index in the list of sent ones.
 */
#include "bench/soakcommands.h"

#include <QTcpSocket>

namespace {

constexpr int kReplyTimeout = 10000; // ms; a board command holds the gateway at most 2 s

} // namespace

SoakCommands::SoakCommands(quint16 port, int intervalMs)
    : m_port(port) {
    connect(&m_pace, &QTimer::timeout, this, &SoakCommands::sendNext);
    m_pace.start(intervalMs);
    m_limit.setSingleShot(true);
    m_limit.setInterval(kReplyTimeout);
    connect(&m_limit, &QTimer::timeout, this, [this] { m_socket->abort(); });
}

QByteArray SoakCommands::commandText(qint64 number) {
    return "C" + QByteArray::number(number).rightJustified(8, '0');
}

void SoakCommands::sendNext() {
    if (!m_sending || m_socket)
        return;
    m_sent.append(Sent{m_deliverable});
    m_reply.clear();
    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::readyRead, this, [this] { m_reply += m_socket->readAll(); });
    connect(m_socket, &QTcpSocket::disconnected, this, &SoakCommands::finish);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // A close by the server is also reported through disconnected, which calls finish()
        // itself.
        if (error != QAbstractSocket::RemoteHostClosedError)
            finish();
    });
    m_socket->connectToHost(QHostAddress::LocalHost, m_port);
    m_socket->write("GET /?" + commandText(m_sent.size() - 1) +
                    " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_port) + "\r\n\r\n");
    m_limit.start();
}

void SoakCommands::finish() {
    if (!m_socket)
        return;
    m_reply += m_socket->readAll();
    m_sent.last().answered =
        m_reply.startsWith("HTTP/1.1 200 ") && m_reply.contains(commandText(m_sent.size() - 1) + "\r\n");
    m_limit.stop();
    // Signals are cut off first, because the handlers use m_socket, which is null from here on.
    // Deletion is deferred since this can run inside one of the socket's own signals.
    m_socket->disconnect(this);
    m_socket->deleteLater();
    m_socket = nullptr;
}
