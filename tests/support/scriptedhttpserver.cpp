#include "tests/support/scriptedhttpserver.h"

#include <QTcpSocket>
#include <QTest>

#include <sys/socket.h>

ScriptedHttpServer::ScriptedHttpServer(QObject *parent)
    : QObject(parent) {
    m_clock.start();
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptedHttpServer::accept);
    QVERIFY2(m_server.listen(QHostAddress::LocalHost), qPrintable(m_server.errorString()));
}

void ScriptedHttpServer::scriptConnection(const QList<Reply> &replies) {
    m_scripts.append(replies);
}

void ScriptedHttpServer::accept() {
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        const int index = int(m_connections.size());
        Connection connection;
        connection.socket = socket;
        if (m_nextScript < m_scripts.size()) {
            connection.replies = m_scripts.at(m_nextScript++);
            connection.scripted = true;
        }
        m_connections.append(connection);
        connect(socket, &QTcpSocket::readyRead, this, [this, index] { readFrom(index); });
        connect(socket, &QTcpSocket::disconnected, this, [this, index] {
            Connection &ended = m_connections[index];
            if (ended.socket)
                ended.closedByClient = true;
        });
        readFrom(index);
    }
}

void ScriptedHttpServer::readFrom(int index) {
    Connection &connection = m_connections[index];
    if (!connection.socket)
        return;
    connection.received += connection.socket->readAll();
    for (;;) {
        const qsizetype end = connection.received.indexOf("\r\n\r\n", connection.answeredUpTo);
        if (end < 0)
            return;
        const QByteArray request =
            connection.received.mid(connection.answeredUpTo, end + 4 - connection.answeredUpTo);
        connection.answeredUpTo = end + 4;
        m_requests.append({index, request, m_clock.elapsed()});
        if (connection.scripted && connection.replies.isEmpty())
            return; // held
        answer(connection,
               connection.scripted ? connection.replies.takeFirst() : m_defaultReply.value_or(Reply()));
        if (!connection.socket)
            return;
    }
}

void ScriptedHttpServer::answer(Connection &connection, const Reply &reply) {
    QTcpSocket *socket = connection.socket;
    socket->write(reply.bytes);
    socket->flush();
    if (reply.then == Then::StayOpen)
        return;
    connection.socket = nullptr;
    if (reply.then == Then::Reset) {
        const linger abortive{1, 0};
        ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        socket->abort();
    } else {
        socket->disconnectFromHost();
    }
    socket->deleteLater();
}
